/*
 * Converts between system-clock instants, the wide Momento pair of seconds and nanoseconds, and
 * RFC 3339 text. Parsing checks each field at a fixed position, turns the civil date into days
 * since 1970 with an era-based formula, and subtracts the offset. Formatting goes the other way
 * through localtime_r. Differences between Momentos are computed in 128 bits and then clamped to
 * 64, so no caller sees an overflow.
 */
#include "tempo.hpp"

#include <cstdio>
#include <limits>

#include "texto.hpp"

namespace zarvo {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t dias_desde_1970(int64_t a, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the previous year; e.g. 2000-02-29 becomes year 1999, month slot 11, day 365 of
    // that year.
    a -= m <= 2;
    // Floor division into 400-year eras of 146097 days, so negative years land in the era below;
    // e.g. a = -1 gives (-1 - 399) / 400 = -1.
    const int64_t era = (a >= 0 ? a : a - 399) / 400;
    const unsigned ano_era = static_cast<unsigned>(a - era * 400);
    // Day of the March-based year, where March 1 is 0; e.g. m = 3, d = 1 gives (153 * 0 + 2) / 5 +
    // 0 = 0.
    const unsigned dia_ano = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned dia_era = ano_era * 365 + ano_era / 4 - ano_era / 100 + dia_ano;
    // 719468 is the day count of 1970-01-01 from the era origin 0000-03-01, so 1970-01-01 gives
    // era 4, dia_era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(dia_era) - 719468;
}

bool bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

unsigned dias_no_mes(int a, unsigned m) {
    static const unsigned dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; the caller's month test short-circuits before this call.
    return m == 2 && bissexto(a) ? 29 : dias[m - 1];
}

// Exactly n ASCII digits at pos.
bool digitos(std::string_view s, std::size_t pos, std::size_t n, int& valor) {
    // Refuses a text too short for the field instead of letting substr shorten it.
    if (pos > s.size() || s.size() - pos < n) return false;
    const auto v = texto::ler_digitos(s.substr(pos, n), 9999);
    if (!v) return false;
    valor = static_cast<int>(*v);
    return true;
}

constexpr int64_t NANOS = 1'000'000'000;

// 128 bits hold any int64 second count times 1e9, so the product cannot overflow.
__int128 em_nanos(Momento m) { return static_cast<__int128>(m.segundos) * NANOS + m.nanos; }

int64_t saturar(__int128 v) {
    constexpr auto maximo = std::numeric_limits<int64_t>::max();
    constexpr auto minimo = std::numeric_limits<int64_t>::min();
    return v > maximo ? maximo : v < minimo ? minimo : static_cast<int64_t>(v);
}

}  // namespace

Momento momento_de(Instante instante) {
    using namespace std::chrono;
    const auto segundos = floor<seconds>(instante);
    return Momento{segundos.time_since_epoch().count(),
                   static_cast<int32_t>(duration_cast<nanoseconds>(instante - segundos).count())};
}

Momento momento_de(const timespec& t) {
    // tv_nsec is 0..999999999 for every time the kernel reports.
    return Momento{static_cast<int64_t>(t.tv_sec), static_cast<int32_t>(t.tv_nsec)};
}

Momento agora_momento() { return momento_de(std::chrono::system_clock::now()); }

std::chrono::nanoseconds intervalo(Momento desde, Momento ate) {
    return std::chrono::nanoseconds(saturar(em_nanos(ate) - em_nanos(desde)));
}

// The 128-bit division truncates toward zero, e.g. a difference of -1.5 s gives -1.
int64_t segundos_entre(Momento desde, Momento ate) { return saturar((em_nanos(ate) - em_nanos(desde)) / NANOS); }

std::string formatar_rfc3339(Instante instante) {
    using namespace std::chrono;
    // Floor, not truncation toward zero, so that instants before 1970 keep their second.
    const auto segundos = floor<seconds>(instante).time_since_epoch().count();
    std::time_t t = static_cast<std::time_t>(segundos);
    std::tm local{};
    // When localtime_r fails, the UTC fields are used and the offset is forced to zero, which
    // prints +00:00.
    if (!localtime_r(&t, &local)) {
        gmtime_r(&t, &local);
        local.tm_gmtoff = 0;
    }
    // Sign and magnitude are written apart, e.g. -10800 s becomes '-' then 03:00.
    long deslocamento = local.tm_gmtoff;
    const char sinal = deslocamento < 0 ? '-' : '+';
    if (deslocamento < 0) deslocamento = -deslocamento;
    char espaco[64];
    std::snprintf(espaco, sizeof espaco, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, sinal, deslocamento / 3600, (deslocamento % 3600) / 60);
    return espaco;
}

std::string agora_rfc3339() { return formatar_rfc3339(std::chrono::system_clock::now()); }

std::optional<Momento> ler_rfc3339(std::string_view s) {
    int ano, mes, dia, hora, minuto, segundo;
    // Fixed layout YYYY-MM-DDThh:mm:ss: the first digits call checks its own bounds, and after the
    // size test every index up to 18 is inside the text.
    if (!digitos(s, 0, 4, ano) || s.size() < 19 || s[4] != '-' || !digitos(s, 5, 2, mes) ||
        s[7] != '-' || !digitos(s, 8, 2, dia) ||
        !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || !digitos(s, 11, 2, hora) ||
        s[13] != ':' || !digitos(s, 14, 2, minuto) || s[16] != ':' || !digitos(s, 17, 2, segundo)) {
        return std::nullopt;
    }
    if (mes < 1 || mes > 12 || dia < 1 || static_cast<unsigned>(dia) > dias_no_mes(ano, mes) ||
        hora > 23 || minuto > 59 || segundo > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    int32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t inicio = pos;
        int32_t escala = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // escala reaches 0 after the ninth digit, e.g. .1234567899 yields 123456789
            // nanoseconds.
            nanos += (s[pos] - '0') * escala;  // digits past the ninth weigh nothing
            escala /= 10;
            ++pos;
        }
        if (pos == inicio) return std::nullopt;
    }
    // An offset is required; text that ends after the seconds or the fraction is refused.
    if (pos >= s.size()) return std::nullopt;
    int64_t deslocamento = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        // Only +hh:mm or -hh:mm with a colon is accepted; pos + 3 is checked against the size
        // before s[pos + 3] is read.
        if (!digitos(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digitos(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The offset is subtracted to reach UTC, e.g. 09:00:00+03:00 becomes 06:00:00Z.
        deslocamento = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the offset refuses the text.
    if (pos != s.size()) return std::nullopt;
    // Years 0000 to 9999 are about 3.2e11 seconds across: no overflow in 64 bits.
    const int64_t segundos = dias_desde_1970(ano, static_cast<unsigned>(mes), static_cast<unsigned>(dia)) * 86400 +
                             hora * 3600 + minuto * 60 + segundo - deslocamento;
    return Momento{segundos, nanos};
}

}  // namespace zarvo
