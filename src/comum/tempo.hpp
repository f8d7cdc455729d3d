// Time stamps of the data files: local time, RFC 3339, whole seconds, numeric offset.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

using Instante = std::chrono::system_clock::time_point;

// The current local time, e.g. 2025-01-31T09:00:00-03:00.
std::string agora_rfc3339();

// An instant in the same form (fraction of the second truncated, +00:00 for UTC).
std::string formatar_rfc3339(Instante instante);

// Parses an RFC 3339 date-time with offset ("Z" or +hh:mm / -hh:mm, optional fraction).
std::optional<Instante> ler_rfc3339(std::string_view texto);

}  // namespace zarvo
