/*
 * Tests that nome_pc takes COMPUTERNAME, then HOSTNAME, then gethostname. It skips a variable that
 * is unset or not valid UTF-8, while an empty but valid value is returned as it is.
 */
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "apoio/pasta_temporaria.hpp"
#include "nome_pc.hpp"

using namespace zarvo::teste;

TEST(NomePc, ComputernameDepoisHostnameDepoisOSistema) {
    char sistema[HOST_NAME_MAX + 1] = {};
    // One byte is held back, so the zero-filled buffer stays NUL-terminated even if the name fills
    // the rest.
    ASSERT_EQ(::gethostname(sistema, sizeof sistema - 1), 0);
    struct Caso {
        const char* computername;
        const char* hostname;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"balcao", "outro", "balcao"},
        {"", "outro", ""},  // an empty value counts
        {nullptr, "caixa-2", "caixa-2"},
        {"\xff\xfe", "caixa-2", "caixa-2"},  // not UTF-8: the next source
        {nullptr, "", ""},
        {"recep\xc3\xa7\xc3\xa3o", nullptr, "recep\xc3\xa7\xc3\xa3o"},
        {nullptr, nullptr, sistema},
        {"\xff", "\xfe", sistema},
    };
    for (const auto& c : casos) {
        Ambiente a("COMPUTERNAME", c.computername);
        Ambiente b("HOSTNAME", c.hostname);
        EXPECT_EQ(zarvo::nome_pc(), c.esperado) << (c.computername ? c.computername : "-");
    }
}
