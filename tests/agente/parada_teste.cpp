// How a running agent ends while it serves an access: stopped by a signal, or with its
// windows' loop failed. Either way no access goes on without its notice: the listener is
// closed, the served connection ends as a drop booked "agente parado" and no-ar goes, before
// the process ends or shows an error.
#include <gtest/gtest.h>
// After GoogleTest: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agente_execucao.hpp"
#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/entrada_janela.hpp"
#include "apoio/janelas_x11.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "arquivo.hpp"
#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "diario_arquivo.hpp"
#include "endereco.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

// The event of this kind and ticket, if any.
std::optional<nlohmann::json> evento(const std::filesystem::path& pasta, const std::string& nome, uint32_t ticket) {
    for (auto& e : eventos_na_pasta(pasta))
        if (e.value("evento", "") == nome && e.value("ticket", 0u) == ticket) return e;
    return std::nullopt;
}

// Our RDP client served by the agent on `porta`: connected once the access has started.
std::unique_ptr<ClienteRdp> acessar(const std::filesystem::path& pasta, int porta, const std::string& usuario,
                                    const std::string& senha, const std::string& impressao, uint32_t ticket) {
    // An ATIVO master access that asks for the block of the local mouse.
    const auto gravado = gravar_ativo(pasta, ticket, Opcoes{.mouse = true});
    EXPECT_TRUE(gravado);
    if (!gravado) return nullptr;
    OpcoesClienteRdp o;
    o.porta = porta;
    o.usuario = usuario;
    o.senha = senha;
    o.impressao = impressao;
    auto c = std::make_unique<ClienteRdp>(o);
    auto r = c->conectar();
    EXPECT_TRUE(r) << r.erro().texto();
    if (!r) return nullptr;
    EXPECT_TRUE(esperar_que([&] { return evento(pasta, "inicio", ticket).has_value(); }, 30s));
    return c;
}

// A connection attempt to the port on the loopback: refused (no listener there).
bool recusada(int porta) {
    arquivo::Descritor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
}

// The physical devices of the display (slaves that are not XTest's) as a grab of the test
// finds them: how many there are and how many someone else holds grabbed. A device found
// free is let go at once.
struct Fisicos {
    int total = 0;
    int presos = 0;
};
Fisicos fisicos(Display* d) {
    Fisicos f;
    int n = 0;
    XIDeviceInfo* infos = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
        const XIDeviceInfo& info = infos[i];
        if (info.use != XISlaveKeyboard && info.use != XISlavePointer) continue;
        if (!info.enabled || std::string(info.name).find("XTEST") != std::string::npos) continue;
        ++f.total;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{info.deviceid, static_cast<int>(sizeof bits), bits};
        const Status s = XIGrabDevice(d, info.deviceid, DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                                      XIGrabModeAsync, False, &mask);
        if (s == Success) {
            XIUngrabDevice(d, info.deviceid, CurrentTime);
        } else {
            ++f.presos;
        }
    }
    if (infos) XIFreeDeviceInfo(infos);
    XSync(d, False);
    return f;
}

bool tecla_descida(Display* d, KeyCode k) {
    char teclas[32] = {};
    XQueryKeymap(d, teclas);
    return (teclas[k / 8] & (1 << (k % 8))) != 0;
}

void conferir_fim(const std::filesystem::path& pasta, uint32_t ticket) {
    const auto fim = evento(pasta, "fim", ticket);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["encerrado_por"], "queda");
    EXPECT_EQ((*fim)["detalhe"], "agente parado");
}

}  // namespace

// SIGTERM and SIGINT (logout, kill, Ctrl+C) stop the agent in order and with status 0. A
// SIGHUP before the SIGTERM changes nothing: had it ended the agent, it would have done so
// first (the lower signal is taken first, and a fatal one dooms the process as it is sent).
// The desktop is an Xnest in an Xvfb, so that xdotool on the outer display is the person's
// physical input (Xnest, not Xephyr: Xephyr crashes on physical clicks here): the block the
// access asked for holds the physical devices until the stop, the person's click reaches the
// desktop again after it, and a key the client held is up.
TEST(Parada, SinalDeParadaEncerraEmOrdem) {
    struct Caso {
        const char* nome;
        std::vector<int> sinais;
    };
    const std::vector<Caso> casos = {
        {"SIGTERM", {SIGTERM}},
        {"SIGINT", {SIGINT}},
        {"SIGTERM", {SIGHUP, SIGTERM}},
    };
    constexpr uint16_t SCAN_E = 0x12;
    auto externo = ServidorX::xvfb(1024, 768);
    auto x = ServidorX::xnest(externo.display(), 800, 600);
    JanelaTeste janela(x.display());
    const KeyCode e = janela.keycode(XK_e);
    const auto no_externo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return executar(args, {.ambiente = {{"DISPLAY", externo.display()}}}, 20s).status;
    };
    // The person's click, from the outer display through Xnest's own pointer.
    const auto clique_chega = [&] {
        janela.limpar();
        if (no_externo({"click", "1"}) != 0) return false;
        return janela.esperar(
            [](const std::vector<Recebido>& r) {
                for (const auto& ev : r)
                    if (ev.tipo == Recebido::BotaoDesce && ev.detalhe == 1) return true;
                return false;
            },
            10s);
    };
    // The outer pointer over Xnest's window, away from the notice's corner; the path works.
    ASSERT_EQ(no_externo({"mousemove", "200", "200"}), 0);
    ASSERT_TRUE(clique_chega());
    ASSERT_GT(fisicos(janela.display()).total, 0);

    AgenteTeste agente(x.display());
    uint32_t ticket = 60;
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.sinais.size()) + " sinais, o ultimo " + c.nome);
        ++ticket;
        ASSERT_TRUE(agente.iniciar());
        auto cliente =
            acessar(agente.pasta(), agente.porta(), agente.usuario(), agente.senha(), agente.impressao(), ticket);
        ASSERT_TRUE(cliente) << agente.log();
        // The notice is shown once the block is in place; from then on the physical devices
        // are the agent's.
        ASSERT_TRUE(esperar_janela(x.display(), "ZarvoAvisoAcesso", true)) << agente.log();
        const Fisicos antes_da_parada = fisicos(janela.display());
        EXPECT_EQ(antes_da_parada.presos, antes_da_parada.total) << agente.log();
        cliente->tecla(SCAN_E, true);
        ASSERT_TRUE(esperar_que([&] { return tecla_descida(janela.display(), e); }, 15s)) << "a tecla do cliente nao desceu";

        const std::size_t antes = agente.log().size();
        for (const int s : c.sinais) agente.processo().sinalizar(s);
        const auto status = agente.processo().esperar(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << agente.erros() << "\n" << agente.log();
        EXPECT_FALSE(std::filesystem::exists(agente.pasta() / "no-ar"));
        conferir_fim(agente.pasta(), ticket);
        EXPECT_TRUE(cliente->esperar_fim(10s));
        EXPECT_TRUE(cliente->caiu());
        EXPECT_NE(agente.log().find(std::string("agente parado sinal=\"") + c.nome + "\"", antes), std::string::npos)
            << agente.log();
        // The key is up (the server keeps an XTest key down after its client is gone: only the
        // agent lets it go), the devices are free and the person's click is the desktop's.
        EXPECT_FALSE(tecla_descida(janela.display(), e)) << "a tecla segurada ficou apertada";
        EXPECT_EQ(fisicos(janela.display()).presos, 0);
        EXPECT_TRUE(clique_chega()) << "o clique da pessoa nao chega depois da parada";
    }
}

// The windows' loop fails while the display lives on: the run it was handed to stops the
// server before it returns the loop's error (for main to show). The agent's run goes in a
// child process, with a loop that fails once the access has started.
TEST(Parada, FalhaDoLacoDasJanelasParaOServidorAntesDoErro) {
    auto x = ServidorX::xvfb(1024, 768);
    PastaTemporaria pasta;
    auto acesso = dados::Acesso::gerar(pasta.caminho());
    ASSERT_TRUE(acesso) << acesso.erro().texto();
    auto id = dados::Identidade::carregar_ou_gerar(pasta.caminho(), "pc-teste");
    ASSERT_TRUE(id) << id.erro().texto();
    const int porta = porta_livre();
    constexpr uint32_t TICKET = 70;

    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(tubo[0]);
        ::setenv("DISPLAY", x.display().c_str(), 1);
        diario::iniciar_log(pasta.caminho());
        agente::Argumentos a;
        a.escutar = ler_endereco("127.0.0.1:" + std::to_string(porta)).valor();
        const std::filesystem::path p = pasta.caminho();
        auto laco = [p](std::shared_ptr<Encerravel>, int) -> Vazio {
            esperar_que([&] { return evento(p, "inicio", TICKET).has_value(); }, 60s);
            return Erro("laco de teste caiu");
        };
        auto r = agente::rodar(p, a, std::move(*acesso), id->identidade, laco);
        // What stands as the run hands its error back, before anything is shown.
        std::string relato = "erro=" + (r ? std::string() : r.erro().texto()) + "\n";
        relato += "recusada=" + std::to_string(recusada(porta)) + "\n";
        relato += "no_ar=" + std::to_string(std::filesystem::exists(p / "no-ar")) + "\n";
        relato += "fim=" + std::to_string(evento(p, "fim", TICKET).has_value()) + "\n";
        (void)arquivo::escrever_tudo(tubo[1], relato);
        ::_exit(0);
    }
    ::close(tubo[1]);
    arquivo::Descritor leitura(tubo[0]);
    struct Fim {
        pid_t pid;
        ~Fim() {
            // A child still running (a failed assertion) is ended by its pid.
            if (pid <= 0) return;
            if (::waitpid(pid, nullptr, WNOHANG) == 0) ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } fim_do_filho{pid};

    ASSERT_TRUE(esperar_que(
        [&] {
            std::error_code e;
            return std::filesystem::exists(pasta / "agente.log", e) &&
                   ler(pasta / "agente.log").find("Zarvo agente no ar") != std::string::npos;
        },
        30s));
    auto cliente = acessar(pasta.caminho(), porta, acesso->usuario, acesso->senha, id->identidade.sha256_freerdp(),
                           TICKET);
    ASSERT_TRUE(cliente) << ler(pasta / "agente.log");

    // The report, until the child's end closes the pipe.
    std::string relato;
    bool terminou = false;
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (!terminou && std::chrono::steady_clock::now() < limite) {
        pollfd p{leitura.get(), POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char b[512];
        const ssize_t n = ::read(leitura.get(), b, sizeof b);
        if (n <= 0) terminou = true;
        if (n > 0) relato.append(b, static_cast<size_t>(n));
    }
    ASSERT_TRUE(terminou) << relato;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    fim_do_filho.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(relato, "erro=laco de teste caiu\nrecusada=1\nno_ar=0\nfim=1\n") << ler(pasta / "agente.log");
    conferir_fim(pasta.caminho(), TICKET);
    EXPECT_TRUE(cliente->esperar_fim(10s));
    EXPECT_TRUE(cliente->caiu());
}
