// The whole road of an access through real peers: the remote side's ssh runs the forced
// zarvo-canal on a real sshd, the person at the PC answers in the agent's consent window,
// xfreerdp (on a desktop of its own) connects with NLA pinned to the banner's fingerprint and
// types into a window of the served desktop, and "Encerrar" on the notice ends it.
#include <gtest/gtest.h>
// After GoogleTest: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoio/agente_teste.hpp"
#include "apoio/entrada_janela.hpp"
#include "apoio/janelas_x11.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/pc_por_ssh.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "apoio/sshd.hpp"

using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

constexpr const char* PEDIDO = "ZarvoPedidoSuporte";
constexpr const char* AVISO = "ZarvoAvisoAcesso";

// Whether this test process can grab the desktop's physical keyboard: not while the agent
// holds the block, again once the block is gone.
bool teclado_livre(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    bool livre = false;
    for (int i = 0; i < n; ++i) {
        const std::string nome = info[i].name;
        if (info[i].use != XISlaveKeyboard || nome.find("XTEST") != std::string::npos) continue;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask m{info[i].deviceid, sizeof bits, bits};
        XISetMask(bits, XI_KeyPress);
        const Status s = XIGrabDevice(d, info[i].deviceid, DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                                      XIGrabModeAsync, False, &m);
        if (s == Success) {
            livre = true;
            XIUngrabDevice(d, info[i].deviceid, CurrentTime);
        }
        break;
    }
    XIFreeDeviceInfo(info);
    XCloseDisplay(d);
    return livre;
}

class Estrada : public ::testing::Test, protected PcPorSsh {
protected:
    std::string display() const { return pc_.display(); }

    void iniciar_agente() { ASSERT_TRUE(agente_.iniciar()); }
    std::string log() const { return agente_.log(); }
    std::optional<nlohmann::json> evento(const std::string& nome) const { return agente_.evento(nome); }
    std::optional<nlohmann::json> esperar_evento(const std::string& nome) const { return agente_.esperar_evento(nome); }

    // xfreerdp on the client's own desktop, pinned to the banner's fingerprint.
    std::unique_ptr<Processo> conectar(const std::string& senha) {
        return std::make_unique<Processo>(
            std::vector<std::string>{"xfreerdp", "/v:127.0.0.1:" + std::to_string(agente_.porta()), "/u:zarvo",
                                     "/p:" + senha, "/sec:nla", "/cert:deny,fingerprint:sha256:" + agente_.impressao(),
                                     "/size:640x480", "-grab-keyboard", "/log-level:WARN"},
            Processo::Opcoes{.ambiente = {{"DISPLAY", cliente_.display()}}, .juntar_erros = true});
    }

    uint32_t abrir(const std::string& modo, const std::string& opcoes, const char* clicar_em = nullptr,
                   const std::string& esperado = "AUTORIZADO") {
        auto cliente = sshd_.iniciar("abrir " + modo + " " + opcoes + " ana");
        const auto primeira = cliente->ler_linha(30s);
        EXPECT_TRUE(primeira && primeira->rfind("TICKET ", 0) == 0) << primeira.value_or("(nada)");
        if (!primeira || primeira->rfind("TICKET ", 0) != 0) return 0;
        const uint32_t ticket = static_cast<uint32_t>(std::stoul(primeira->substr(7)));
        if (clicar_em) {
            const auto j = esperar_janela(display(), PEDIDO, true);
            EXPECT_TRUE(j);
            if (!j) return 0;
            // The countdown's button colours are drawn once the window is painted.
            esperar_que([&] { return pixel(display(), j->x + 316, j->y + 134) == Rgb{204, 255, 0}; }, 10s);
            const int x = std::string(clicar_em) == "Permitir" ? 367 : 247;
            EXPECT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + x), std::to_string(j->y + 134), "click", "1"}), 0);
        }
        const auto final = cliente->ler_linha(30s);
        EXPECT_EQ(final.value_or("(nada)"), esperado);
        EXPECT_EQ(cliente->esperar(10s), 0);
        return ticket;
    }

    std::string estado(uint32_t ticket) {
        auto r = sshd_.rodar("estado " + std::to_string(ticket));
        if (!r.saida.empty() && r.saida.back() == '\n') r.saida.pop_back();
        return r.saida;
    }

    void clicar_encerrar() {
        const auto j = esperar_janela(display(), AVISO, true);
        ASSERT_TRUE(j);
        ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + 286), std::to_string(j->y + 31), "click", "1"}), 0);
    }
};

}  // namespace

TEST_F(Estrada, SuportePermitidoDigitaEEncerraNoPc) {
    iniciar_agente();
    JanelaTeste janela(display());
    // Both windows exist, hidden, before any request.
    ASSERT_TRUE(esperar_que([&] { return janela_por_classe(display(), PEDIDO) && janela_por_classe(display(), AVISO); }, 15s));
    EXPECT_FALSE(janela_por_classe(display(), AVISO)->visivel);

    const uint32_t ticket = abrir("suporte", "snsnnn", "Permitir");
    ASSERT_NE(ticket, 0u);
    EXPECT_EQ(estado(ticket), "ATIVO");
    EXPECT_TRUE(esperar_janela(display(), PEDIDO, false));

    auto rdp = conectar(agente_.senha());
    const auto inicio = esperar_evento("inicio");
    ASSERT_TRUE(inicio) << log();
    EXPECT_EQ((*inicio)["ticket"], ticket);
    EXPECT_EQ((*inicio)["modo"], "Suporte");
    EXPECT_EQ((*inicio)["ip"], "127.0.0.1");
    const auto aviso = esperar_janela(display(), AVISO, true);
    ASSERT_TRUE(aviso);

    // Keys typed into xfreerdp's window reach the window on the served desktop.
    ASSERT_TRUE(esperar_que([&] {
        return executar({"xdotool", "search", "--class", "xfreerdp"}, {.ambiente = {{"DISPLAY", cliente_.display()}}}, 10s)
                   .status == 0;
    }, 20s));
    janela.limpar();
    for (int tentativa = 0; tentativa < 5 && janela.keysyms(Recebido::TeclaDesce).empty(); ++tentativa) {
        executar({"sh", "-c", "xdotool search --class xfreerdp | head -n1 | xargs -I{} xdotool windowfocus --sync {} key z"},
                 {.ambiente = {{"DISPLAY", cliente_.display()}}}, 20s);
        janela.esperar([](const auto& r) {
            for (const auto& e : r)
                if (e.tipo == Recebido::TeclaDesce && e.keysym == XK_z) return true;
            return false;
        }, 3s);
    }
    const auto teclas = janela.keysyms(Recebido::TeclaDesce);
    EXPECT_NE(std::find(teclas.begin(), teclas.end(), static_cast<unsigned long>(XK_z)), teclas.end());
    capturar(display(), "estrada-aviso");

    clicar_encerrar();
    EXPECT_TRUE(rdp->esperar(30s)) << "xfreerdp ainda conectado";
    const auto fim = esperar_evento("fim");
    ASSERT_TRUE(fim) << log();
    EXPECT_EQ((*fim)["encerrado_por"], "pc");
    EXPECT_EQ((*fim)["ticket"], ticket);
    EXPECT_TRUE(esperar_que([&] { return estado(ticket) == "ENCERRADO dell"; }, 15s)) << estado(ticket);
    EXPECT_TRUE(esperar_janela(display(), AVISO, false));
}

TEST_F(Estrada, SuporteRecusadoNaoAdmiteConexao) {
    iniciar_agente();
    const uint32_t ticket = abrir("suporte", "nnnnnn", "Recusar", "RECUSADO");
    ASSERT_NE(ticket, 0u);
    EXPECT_EQ(estado(ticket), "ENCERRADO recusado");
    auto rdp = conectar(agente_.senha());
    EXPECT_TRUE(rdp->esperar(60s));
    const auto recusa = esperar_evento("recusado");
    ASSERT_TRUE(recusa);
    EXPECT_EQ((*recusa)["motivo"], "sem_acesso_ativo");
    EXPECT_FALSE(evento("inicio"));
}

TEST_F(Estrada, MasterEFecharPeloRemotoRecusaOProximo) {
    iniciar_agente();
    const uint32_t ticket = abrir("master", "nnnnnn");
    ASSERT_NE(ticket, 0u);
    auto rdp = conectar(agente_.senha());
    ASSERT_TRUE(esperar_evento("inicio")) << log();
    EXPECT_EQ(evento("inicio").value()["modo"], "Master");

    // Closed from the remote side: the live connection goes on, the next one is refused.
    EXPECT_EQ(sshd_.rodar("fechar " + std::to_string(ticket) + " fim_do_suporte").saida, "OK\n");
    EXPECT_EQ(estado(ticket), "ENCERRADO mac");
    EXPECT_FALSE(rdp->esperar(2s));
    rdp->sinalizar(SIGTERM);
    rdp->esperar(10s);
    const auto fim = esperar_evento("fim");
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["encerrado_por"], "cliente");
    EXPECT_EQ(estado(ticket), "ENCERRADO mac");

    auto outro = conectar(agente_.senha());
    EXPECT_TRUE(outro->esperar(60s));
    ASSERT_TRUE(esperar_evento("recusado"));
    EXPECT_EQ(evento("recusado").value()["motivo"], "sem_acesso_ativo");
}

// Ended from outside during an access with the block, stopped in order (SIGTERM) or killed
// (SIGKILL): the block goes with the agent (lifted by its stop, or dropped by the X server
// with it), sessao.json stays whole, and a new agent serves the next access.
TEST_F(Estrada, AgenteMortoSoltaATravaEOProximoServe) {
    for (int sinal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sinal);
        std::filesystem::remove(agente_.pasta() / "acessos.jsonl");
        iniciar_agente();
        const uint32_t ticket = abrir("master", "ssnnnn");
        ASSERT_NE(ticket, 0u);
        ASSERT_TRUE(teclado_livre(display()));
        auto rdp = conectar(agente_.senha());
        ASSERT_TRUE(esperar_evento("inicio")) << log();
        ASSERT_TRUE(esperar_que([&] { return !teclado_livre(display()); }, 15s)) << "sem trava";

        agente_.processo().sinalizar(sinal);
        EXPECT_TRUE(agente_.processo().esperar(15s));
        EXPECT_TRUE(esperar_que([&] { return teclado_livre(display()); }, 15s)) << "trava ficou";
        EXPECT_EQ(estado(ticket), "ATIVO");
        rdp->esperar(30s);

        EXPECT_EQ(sshd_.rodar("fechar " + std::to_string(ticket) + " fim").saida, "OK\n");
    }
    // A new agent serves the next access.
    std::filesystem::remove(agente_.pasta() / "acessos.jsonl");
    iniciar_agente();
    const uint32_t ticket = abrir("master", "nnnnnn");
    auto rdp = conectar(agente_.senha());
    const auto inicio = esperar_evento("inicio");
    ASSERT_TRUE(inicio) << log();
    EXPECT_EQ((*inicio)["ticket"], ticket);
}
