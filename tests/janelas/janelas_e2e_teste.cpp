// The whole suporte question: the real control channel asks, the consent window on the
// Xvfb desktop answers, and the channel reports the answer.
#include <gtest/gtest.h>

#include <memory>

#include "apoio/janelas_x11.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"

using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

struct Caso {
    int x;  // button centre at scale 1
    const char* resposta;
};

void perguntar(const Caso& caso) {
    auto x = ServidorX::xvfb(1024, 768);
    PastaTemporaria pasta;
    // The agent's heartbeat, as a running agent keeps it.
    escrever(pasta / "no-ar", "{\"trava\":false}");
    Processo anfitriao({(pasta_binarios() / "janelas-anfitriao").string(), pasta.caminho().string()},
                       {.ambiente = {{"DISPLAY", x.display()}}, .juntar_erros = true});
    Processo canal({(pasta_binarios() / "zarvo-canal").string(), "abrir", "suporte", "snsnnn", "ana"},
                   {.ambiente = {{"ZARVO_PASTA", pasta.caminho().string()}, {"SSH_ORIGINAL_COMMAND", std::nullopt}}});
    const auto ticket = canal.ler_linha(15s);
    ASSERT_TRUE(ticket);
    ASSERT_EQ(ticket->rfind("TICKET ", 0), 0u) << *ticket;

    const auto j = esperar_janela(x.display(), "ZarvoPedidoSuporte", true);
    ASSERT_TRUE(j);
    ASSERT_TRUE(esperar_que([&] { return pixel(x.display(), j->x + 316, j->y + 134) == Rgb{204, 255, 0}; }, 10s));
    capturar(x.display(), std::string("canal-suporte-") + caso.resposta);
    ASSERT_EQ(xdotool(x.display(), {"mousemove", std::to_string(j->x + caso.x), std::to_string(j->y + 134), "click", "1"}),
              0);
    const auto final = canal.ler_linha(20s);
    ASSERT_TRUE(final);
    EXPECT_EQ(*final, caso.resposta);
    EXPECT_EQ(canal.esperar(10s), 0);
    EXPECT_TRUE(esperar_janela(x.display(), "ZarvoPedidoSuporte", false));
}

}  // namespace

TEST(CanalSuporte, PermitirNaJanelaAutoriza) { perguntar({367, "AUTORIZADO"}); }

TEST(CanalSuporte, RecusarNaJanelaRecusa) { perguntar({247, "RECUSADO"}); }
