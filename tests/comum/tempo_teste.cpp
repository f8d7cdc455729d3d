/*
 * Tests the time helpers: formatar_rfc3339 prints an Instante in the local zone with a numeric
 * offset, and ler_rfc3339 parses text into a Momento of seconds and nanoseconds. intervalo and
 * segundos_entre subtract Momentos without overflowing. Fuso switches TZ for one scope and calls
 * tzset so the C library rereads it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "apoio/pasta_temporaria.hpp"
#include "tempo.hpp"

using namespace zarvo;
using namespace std::chrono;

namespace {
// The local zone for the scope of a test.
struct Fuso {
    zarvo::teste::Ambiente tz;
    explicit Fuso(const char* zona) : tz("TZ", zona) { tzset(); }
    ~Fuso() { tzset(); }
};

// Builds an Instante from whole seconds plus milliseconds, so that dropping the fraction can be
// tested.
Instante em(int64_t segundos, int64_t milis = 0) {
    return Instante(duration_cast<system_clock::duration>(seconds(segundos) + milliseconds(milis)));
}
}  // namespace

TEST(Tempo, FormatoLocalComDeslocamentoNumerico) {
    {
        Fuso f("UTC0");
        EXPECT_EQ(formatar_rfc3339(em(1738364709, 999)), "2025-01-31T23:05:09+00:00");
        // 1738367999.999 prints as 23:59:59: the milliseconds are dropped, not rounded up into the
        // next minute.
        EXPECT_EQ(formatar_rfc3339(em(1738367999, 999)), "2025-01-31T23:59:59+00:00");  // truncated
    }
    {
        // In POSIX TZ strings, "<-03>3" is three hours west of UTC and "<+0530>-5:30" five and a
        // half hours east, giving the offsets -03:00 and +05:30.
        Fuso f("<-03>3");
        EXPECT_EQ(formatar_rfc3339(em(1738324800)), "2025-01-31T09:00:00-03:00");
    }
    {
        Fuso f("<+0530>-5:30");
        EXPECT_EQ(formatar_rfc3339(em(0)), "1970-01-01T05:30:00+05:30");
    }
    EXPECT_TRUE(std::regex_match(agora_rfc3339(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
}

TEST(Tempo, LeituraRfc3339ComoInstante) {
    EXPECT_EQ(ler_rfc3339("2025-01-31T09:00:00-03:00"), (Momento{1738324800, 0}));
    EXPECT_EQ(ler_rfc3339("2025-01-31T12:00:00Z"), (Momento{1738324800, 0}));
    EXPECT_EQ(ler_rfc3339("2025-01-31T12:00:00.250+00:00"), (Momento{1738324800, 250'000'000}));
    EXPECT_EQ(ler_rfc3339("2024-02-29T00:00:00+00:00"), (Momento{1709164800, 0}));
    // 23:59:59.5 on the last day of 1969 is -1 seconds plus 500 ms: the nanoseconds stay
    // non-negative and the seconds carry the sign.
    EXPECT_EQ(ler_rfc3339("1969-12-31T23:59:59.5Z"), (Momento{-1, 500'000'000}));
    // The whole range of the form, far beyond the system clock's nanosecond count.
    EXPECT_EQ(ler_rfc3339("0000-01-01T00:00:00Z"), (Momento{-62167219200, 0}));
    EXPECT_EQ(ler_rfc3339("0001-01-01T00:00:00+23:59"), (Momento{-62135596800 - 86340, 0}));
    EXPECT_EQ(ler_rfc3339("2500-01-01T00:00:00Z"), (Momento{16725225600, 0}));
    // Second 60 is accepted and counts as the next second, 253402300800, and the -23:59 offset
    // adds 86340 seconds to reach UTC.
    EXPECT_EQ(ler_rfc3339("9999-12-31T23:59:60.999999999-23:59"), (Momento{253402300800 + 86340, 999'999'999}));
    for (const char* ruim : {"", "2025-01-31", "2025-01-31T09:00:00", "2025-02-30T00:00:00Z", "2025-01-31T24:00:00Z",
                             "2025-01-31T09:00:00+0300", "2025-01-31T09:00:00Zx", "2025-13-01T00:00:00Z", "abc"}) {
        EXPECT_FALSE(ler_rfc3339(ruim)) << ruim;
    }
}

TEST(Tempo, IntervalosSemEstouro) {
    const Momento ano1{-62135596800, 0};
    const Momento ano9999{253402300799, 999'999'999};
    const Momento agora = momento_de(em(1738324800, 250));
    EXPECT_EQ(agora, (Momento{1738324800, 250'000'000}));
    EXPECT_EQ(momento_de(em(-1, 250)), (Momento{-1, 250'000'000}));  // before 1970: floor
    // Year 1 to year 9999 exceeds the range of nanoseconds, so intervalo clamps to max or min by
    // the sign of the difference, while segundos_entre still gives the exact 315537897599.
    EXPECT_EQ(intervalo(ano1, ano9999), nanoseconds::max());          // saturated, order kept
    EXPECT_EQ(intervalo(ano9999, ano1), nanoseconds::min());
    EXPECT_EQ(intervalo(agora, Momento{1738324830, 250'000'001}), seconds(30) + nanoseconds(1));
    EXPECT_EQ(segundos_entre(ano1, ano9999), 315537897599);
    // 85.8 - 10.9 = 74.9 seconds, reported as 74.
    EXPECT_EQ(segundos_entre(Momento{10, 900'000'000}, Momento{85, 800'000'000}), 74);  // fraction dropped
    EXPECT_EQ(segundos_entre(Momento{INT64_MIN, 0}, Momento{INT64_MAX, 0}), INT64_MAX);
}
