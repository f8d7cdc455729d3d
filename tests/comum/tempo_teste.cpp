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

Instante em(int64_t segundos, int64_t milis = 0) {
    return Instante(duration_cast<system_clock::duration>(seconds(segundos) + milliseconds(milis)));
}
}  // namespace

TEST(Tempo, FormatoLocalComDeslocamentoNumerico) {
    {
        Fuso f("UTC0");
        EXPECT_EQ(formatar_rfc3339(em(1738364709, 999)), "2025-01-31T23:05:09+00:00");
        EXPECT_EQ(formatar_rfc3339(em(1738367999, 999)), "2025-01-31T23:59:59+00:00");  // truncated
    }
    {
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
    EXPECT_EQ(ler_rfc3339("2025-01-31T09:00:00-03:00"), em(1738324800));
    EXPECT_EQ(ler_rfc3339("2025-01-31T12:00:00Z"), em(1738324800));
    EXPECT_EQ(ler_rfc3339("2025-01-31T12:00:00.250+00:00"), em(1738324800, 250));
    EXPECT_EQ(ler_rfc3339("2024-02-29T00:00:00+00:00"), em(1709164800));
    for (const char* ruim : {"", "2025-01-31", "2025-01-31T09:00:00", "2025-02-30T00:00:00Z", "2025-01-31T24:00:00Z",
                             "2025-01-31T09:00:00+0300", "2025-01-31T09:00:00Zx", "2025-13-01T00:00:00Z", "abc"}) {
        EXPECT_FALSE(ler_rfc3339(ruim)) << ruim;
    }
}
