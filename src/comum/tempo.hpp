// Time stamps of the data files: local time, RFC 3339, whole seconds, numeric offset; and
// instants wide enough for every date such a stamp can hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

using Instante = std::chrono::system_clock::time_point;

// An instant as whole seconds since 1970-01-01T00:00:00Z and the nanoseconds into that
// second. It holds every date RFC 3339 can write (years 0000 to 9999, any offset) and every
// file time, which the system clock's 64-bit nanosecond count (about 1678 to 2262) cannot.
struct Momento {
    int64_t segundos = 0;
    int32_t nanos = 0;  // 0 to 999999999

    auto operator<=>(const Momento&) const = default;
};

Momento momento_de(Instante instante);
Momento momento_de(const timespec& t);
// The current wall-clock time.
Momento agora_momento();

// `ate` minus `desde`, saturated at the limits of std::chrono::nanoseconds (about 292 years
// either way), which is enough for every comparison with a limit of seconds or minutes.
std::chrono::nanoseconds intervalo(Momento desde, Momento ate);
// Whole seconds from `desde` to `ate`, the fraction dropped (toward zero).
int64_t segundos_entre(Momento desde, Momento ate);

// The current local time, e.g. 2025-01-31T09:00:00-03:00.
std::string agora_rfc3339();

// An instant in the same form (fraction of the second truncated, +00:00 for UTC).
std::string formatar_rfc3339(Instante instante);

// Parses an RFC 3339 date-time with offset ("Z" or +hh:mm / -hh:mm, optional fraction).
std::optional<Momento> ler_rfc3339(std::string_view texto);

}  // namespace zarvo
