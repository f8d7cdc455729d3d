// The bound on refusals written one by one: per address and in all, a window at a time,
// and the summary of what was only counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "limite_recusas.hpp"

namespace zarvo::servidor {
namespace {

using namespace std::chrono_literals;
using Relogio = LimiteRecusas::Relogio;

const Relogio::time_point T0 = Relogio::time_point() + 10h;

// How many of `n` refusals of `ip` at `quando` were to be written.
int escritas(LimiteRecusas& l, const std::string& ip, int n, Relogio::time_point quando) {
    int k = 0;
    for (int i = 0; i < n; ++i) k += l.admitir(ip, quando) ? 1 : 0;
    return k;
}

TEST(LimiteRecusas, UmEnderecoAteOLimitePorJanela) {
    struct Caso {
        const char* nome;
        int tentativas;
        int escritas;
    };
    for (const Caso& c : {Caso{"quem erra a senha umas vezes", 5, 5}, Caso{"no limite", 60, 60},
                          Caso{"um alem", 61, 60}, Caso{"enxurrada", 60000, 60}}) {
        SCOPED_TRACE(c.nome);
        LimiteRecusas l;
        EXPECT_EQ(escritas(l, "10.0.0.5", c.tentativas, T0 + 30s), c.escritas);
        const auto r = l.resumo(T0 + 90s);
        if (c.tentativas == c.escritas) {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->total, static_cast<uint64_t>(c.tentativas - c.escritas));
            EXPECT_EQ(r->por_endereco(), "10.0.0.5=" + std::to_string(c.tentativas - c.escritas));
        }
    }
}

TEST(LimiteRecusas, TodosOsEnderecosJuntosAteOTotal) {
    LimiteRecusas l;
    // 20 addresses of 30 each fill the total; then even a new address is only counted.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(escritas(l, "10.0.1." + std::to_string(i), 30, T0), 30);
    EXPECT_FALSE(l.admitir("10.0.2.1", T0 + 1s));
    EXPECT_FALSE(l.admitir("10.0.1.0", T0 + 1s));
    const auto r = l.resumo(T0 + 60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, 2u);
    EXPECT_EQ(r->enderecos, 2u);
}

TEST(LimiteRecusas, NovaJanelaEscreveDeNovoEOResumoSaiUmaVez) {
    LimiteRecusas l;
    EXPECT_EQ(escritas(l, "10.0.0.5", 70, T0), 60);
    EXPECT_FALSE(l.resumo(T0 + 59s));
    ASSERT_TRUE(l.prazo());
    EXPECT_EQ(*l.prazo(), T0 + 60s);
    // The next refusal after the window is written, and the last window's count is kept
    // for its summary.
    EXPECT_TRUE(l.admitir("10.0.0.5", T0 + 61s));
    const auto r = l.resumo(T0 + 61s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, 10u);
    EXPECT_FALSE(l.resumo(T0 + 62s));
    // Nothing counted in the new window: no summary is due.
    EXPECT_FALSE(l.prazo());
    EXPECT_FALSE(l.resumo(T0 + 200s));
}

TEST(LimiteRecusas, ResumoNomeiaOsMaisContadosEOsOutrosJuntos) {
    LimitesRecusa limites;
    limites.por_endereco = 1;
    limites.total = 3;
    limites.enderecos = 5;
    limites.no_resumo = 2;
    LimiteRecusas l(limites);
    escritas(l, "a", 11, T0);   // 10 counted
    escritas(l, "b", 4, T0);    // 3
    escritas(l, "c", 6, T0);    // 5
    escritas(l, "d", 2, T0);    // 2: the total was reached before its first
    escritas(l, "e", 1, T0);    // 1
    // The table is full: further addresses are counted together.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(l.admitir("f" + std::to_string(i), T0));
    const auto r = l.resumo(T0 + 1min);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, 10u + 3 + 5 + 2 + 1 + 100);
    EXPECT_EQ(r->enderecos, 5u);
    EXPECT_EQ(r->outros, 100u);
    EXPECT_EQ(r->por_endereco(), "a=10, c=5, outros=106");
}

}  // namespace
}  // namespace zarvo::servidor
