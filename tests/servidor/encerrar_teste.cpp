// "Encerrar" on the notice against the agent itself, with clients that do not play along: one
// that stops reading its socket while the desktop changes at full speed (the agent's output
// is blocked) and one that never answers the reactivation after a desktop resize (there is
// no display stream at all). In both the access ends at the PC's word, the client's input no
// longer reaches the desktop, and the next client is served. And an end that holds when the
// session record cannot be written at the press (its lock held by someone else, the data
// folder read-only): the ticket is refused from the press on, and the record is closed by
// "dell" once it can be.
#include <gtest/gtest.h>
// After GoogleTest: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/entrada_janela.hpp"
#include "apoio/janelas_x11.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "acesso_rdp.hpp"
#include "carga.hpp"
#include "sessao_arquivos.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

constexpr int LARGURA = 800;
constexpr int ALTURA = 600;

// Scancodes of the keys the client sends.
constexpr uint16_t SCAN_W = 0x11;
constexpr uint16_t SCAN_E = 0x12;
constexpr uint16_t SCAN_Q = 0x10;

// Bytes that the kernel holds unread for the client's end of the connection to the agent's
// port (/proc/net/tcp: the established socket whose remote port is the agent's).
std::optional<long> nao_lidos(int porta_agente) {
    std::ifstream f("/proc/net/tcp");
    std::string linha;
    std::getline(f, linha);  // the header
    while (std::getline(f, linha)) {
        std::istringstream in(linha);
        std::string sl, local, remoto, estado, filas;
        if (!(in >> sl >> local >> remoto >> estado >> filas)) continue;
        const auto porta = [](const std::string& endereco) {
            return std::stoi(endereco.substr(endereco.find(':') + 1), nullptr, 16);
        };
        if (estado != "01" || porta(remoto) != porta_agente) continue;
        return std::stol(filas.substr(filas.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

// Waits until the client's unread bytes have not changed for `quieto`: the agent sends it
// nothing more (its output is blocked, or it waits for a reactivation that never comes),
// although the desktop keeps changing.
bool nada_mais_chega(int porta_agente, std::chrono::milliseconds quieto, std::chrono::milliseconds prazo) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    std::optional<long> antes = nao_lidos(porta_agente);
    auto desde = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(100ms);
        const auto agora = nao_lidos(porta_agente);
        if (agora != antes) {
            antes = agora;
            desde = std::chrono::steady_clock::now();
        } else if (antes && *antes > 0 && std::chrono::steady_clock::now() - desde >= quieto) {
            return true;
        }
    }
    return false;
}

// The time of day of the first log line holding `mensagem` (the log's UTC stamp), in seconds.
std::optional<double> hora_da_linha(const std::string& log, const std::string& mensagem) {
    const auto i = log.find(mensagem);
    if (i == std::string::npos) return std::nullopt;
    const auto inicio = log.rfind('\n', i);
    const std::string linha = log.substr(inicio == std::string::npos ? 0 : inicio + 1, 27);
    if (linha.size() < 27 || linha[10] != 'T') return std::nullopt;
    return std::stoi(linha.substr(11, 2)) * 3600.0 + std::stoi(linha.substr(14, 2)) * 60.0 + std::stod(linha.substr(17, 9));
}

class Encerrar : public ::testing::Test {
protected:
    // The agent on an Xvfb of its own, or on a resizeable Xephyr nested in one.
    void subir(bool redimensionavel) {
        if (redimensionavel) {
            externo_ = std::make_unique<ServidorX>(ServidorX::xvfb(1024, 768));
            pc_ = std::make_unique<ServidorX>(ServidorX::xephyr(externo_->display(), LARGURA, ALTURA));
        } else {
            pc_ = std::make_unique<ServidorX>(ServidorX::xvfb(LARGURA, ALTURA));
        }
        agente_ = std::make_unique<AgenteTeste>(pc_->display());
        ASSERT_TRUE(agente_->iniciar());
    }

    const std::string& display() const { return pc_->display(); }

    Execucao canal(std::vector<std::string> argumentos) {
        argumentos.insert(argumentos.begin(), (pasta_binarios() / "zarvo-canal").string());
        return executar(std::move(argumentos),
                        {.ambiente = {{"ZARVO_PASTA", agente_->pasta().string()}, {"ProgramData", std::nullopt}}}, 60s);
    }

    // An access opened as the remote side opens it; its ticket, 0 when the channel refused.
    uint32_t abrir() {
        const auto r = canal({"abrir", "master", "nnnnnn", "ana"});
        const std::string esperado = "TICKET ";
        if (r.saida.rfind(esperado, 0) != 0 || r.saida.find("\nAUTORIZADO\n") == std::string::npos) {
            ADD_FAILURE() << "abrir: " << r.saida;
            return 0;
        }
        return static_cast<uint32_t>(std::stoul(r.saida.substr(esperado.size())));
    }

    std::string estado(uint32_t ticket) {
        auto r = canal({"estado", std::to_string(ticket)});
        if (!r.saida.empty() && r.saida.back() == '\n') r.saida.pop_back();
        return r.saida;
    }

    // Our RDP client, connected, once the access has started (its "inicio" is in the log)
    // and its first picture came.
    std::unique_ptr<ClienteRdp> conectar(uint32_t ticket, bool redimensionar = true) {
        auto o = opcoes_do_agente(*agente_, LARGURA, ALTURA);
        o.redimensionar = redimensionar;
        return conectar_no_acesso(*agente_, o, ticket);
    }

    std::optional<nlohmann::json> esperar_evento(const std::string& nome, uint32_t ticket,
                                                 std::chrono::milliseconds prazo = 30s) {
        return esperar_evento_do_ticket(*agente_, nome, ticket, prazo);
    }

    // "Encerrar" pressed as the person at the PC presses it, until the agent has taken it
    // (a click that lands while the notice moves back to its corner is tried again).
    void apertar_encerrar() {
        const auto tomado = [&] { return agente_->log().find("acesso encerrado no PC") != std::string::npos; };
        for (int tentativa = 0; tentativa < 5 && !tomado(); ++tentativa) {
            const auto j = esperar_janela(display(), AVISO, true);
            ASSERT_TRUE(j) << agente_->log();
            ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + 286), std::to_string(j->y + 31), "click", "1"}),
                      0);
            esperar_que(tomado, 10s);
        }
        ASSERT_TRUE(tomado()) << agente_->log();
    }

    // The whole end at the PC: "fim" by "pc", the record closed by "dell", the notice gone.
    // How long the end took after the press goes to the test's log and its properties.
    void conferir_fim(uint32_t ticket, const std::string& caso) {
        const auto fim = esperar_evento("fim", ticket, 60s);
        ASSERT_TRUE(fim) << "sem fim depois do Encerrar\n" << agente_->log();
        EXPECT_EQ((*fim)["encerrado_por"], "pc");
        EXPECT_TRUE(esperar_que([&] { return estado(ticket) == "ENCERRADO dell"; }, 15s)) << estado(ticket);
        EXPECT_TRUE(esperar_janela(display(), AVISO, false));
        const auto log = agente_->log();
        const auto apertado = hora_da_linha(log, "acesso encerrado no PC");
        const auto encerrada = hora_da_linha(log, "conexao encerrada");
        if (apertado && encerrada) {
            const long ms = std::lround((*encerrada - *apertado) * 1000);
            std::cout << caso << ": fim " << ms << " ms depois do Encerrar" << std::endl;
            RecordProperty("ms_ate_o_fim", static_cast<int>(ms));
        }
    }

    // After the end, a new access is served to a new client.
    void proximo_e_servido() {
        const uint32_t ticket = abrir();
        ASSERT_NE(ticket, 0u);
        auto c = conectar(ticket);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->conectado()) << c->motivo_fim();
    }

    // One more client for the same access, as a client that reconnects does: true when it
    // was served.
    bool servido_de_novo() {
        ClienteRdp c(opcoes_do_agente(*agente_, LARGURA, ALTURA));
        return c.conectar().ok();
    }

    std::optional<Sessao> registro() const { return Arquivos(agente_->pasta()).ler_sessao(); }
    bool encerrado_dell(uint32_t ticket) const {
        const auto s = registro();
        return s && s->ticket == ticket && s->estado == EstadoSessao::ENCERRADO && s->encerrado_por == "dell";
    }

    // How often the log holds `mensagem`.
    int vezes_no_log(const std::string& mensagem) const {
        const auto log = agente_->log();
        int n = 0;
        for (auto i = log.find(mensagem); i != std::string::npos; i = log.find(mensagem, i + 1)) ++n;
        return n;
    }

    // The obstacle to the "dell" write: set after the access started, lifted by the test.
    enum class Obstaculo { TrancaAlheia, PastaSomenteLeitura };
    bool impedir(Obstaculo o) {
        if (o == Obstaculo::TrancaAlheia) {
            escrever(agente_->pasta() / "canal.lock", "");
            return true;
        }
        // Root ignores permission bits; the immutable flag holds for root too: nothing can be
        // made, renamed or deleted in the folder (its files can still be appended to).
        imutavel_ = executar({"chattr", "+i", agente_->pasta().string()}, {}, 10s).status == 0;
        return imutavel_;
    }
    void liberar(Obstaculo o) {
        if (o == Obstaculo::TrancaAlheia) {
            std::filesystem::remove(agente_->pasta() / "canal.lock");
        } else if (imutavel_) {
            EXPECT_EQ(executar({"chattr", "-i", agente_->pasta().string()}, {}, 10s).status, 0);
            imutavel_ = false;
        }
    }
    void TearDown() override {
        // The folder is removed with the agent: never left immutable.
        if (imutavel_) (void)executar({"chattr", "-i", agente_->pasta().string()}, {}, 10s);
    }

    // "Encerrar" while the record cannot be written: the reconnects that follow at once are
    // refused, the "fim" is written, one more reconnect after it is refused as not active,
    // the failure is logged once; once the obstacle goes the record is closed by "dell", and
    // the next access is served.
    void fim_que_segura(Obstaculo obstaculo, const std::string& caso, const std::string& aviso) {
        subir(false);
        const uint32_t ticket = abrir();
        ASSERT_NE(ticket, 0u);
        auto c = conectar(ticket);
        ASSERT_TRUE(c);
        if (!impedir(obstaculo)) GTEST_SKIP() << "chattr +i nao funciona nesta pasta";

        apertar_encerrar();
        if (HasFatalFailure()) return;
        constexpr int TENTATIVAS = 10;
        int servidas = 0;
        for (int i = 0; i < TENTATIVAS; ++i) servidas += servido_de_novo() ? 1 : 0;
        const auto fim = esperar_evento("fim", ticket, 60s);
        ASSERT_TRUE(fim) << agente_->log();
        EXPECT_EQ((*fim)["encerrado_por"], "pc");
        // The client that reconnects once the end is booked: refused, although sessao.json
        // still says ATIVO.
        EXPECT_FALSE(servido_de_novo());
        ASSERT_TRUE(registro());
        EXPECT_EQ(registro()->estado, EstadoSessao::ATIVO);
        EXPECT_EQ(servidas, 0);
        int inicios = 0, ocupado = 0, sem_acesso = 0;
        for (const auto& e : agente_->eventos()) {
            if (e.value("evento", "") == "inicio" && e.value("ticket", 0u) == ticket) ++inicios;
            if (e.value("evento", "") != "recusado") continue;
            if (e.value("motivo", "") == "ocupado") ++ocupado;
            if (e.value("motivo", "") == "sem_acesso_ativo") ++sem_acesso;
        }
        EXPECT_EQ(inicios, 1);
        EXPECT_GE(sem_acesso, 1);
        std::cout << caso << ": " << (TENTATIVAS + 1 - servidas) << " de " << (TENTATIVAS + 1)
                  << " reconexoes recusadas (ocupado " << ocupado << ", sem_acesso_ativo " << sem_acesso << ")"
                  << std::endl;
        RecordProperty("reconexoes_recusadas", TENTATIVAS + 1 - servidas);

        ASSERT_TRUE(esperar_que([&] { return vezes_no_log(aviso) > 0; }, 30s)) << agente_->log();
        liberar(obstaculo);
        const auto solto = std::chrono::steady_clock::now();
        ASSERT_TRUE(esperar_que([&] { return encerrado_dell(ticket); }, 30s)) << agente_->log();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - solto).count();
        std::cout << caso << ": ENCERRADO dell " << ms << " ms depois de liberado" << std::endl;
        RecordProperty("ms_ate_encerrado", static_cast<int>(ms));
        EXPECT_TRUE(esperar_que([&] { return vezes_no_log("ENCERRADO dell gravado") == 1; }, 10s)) << agente_->log();
        EXPECT_EQ(vezes_no_log(aviso), 1) << agente_->log();
        EXPECT_EQ(estado(ticket), "ENCERRADO dell");
        c.reset();
        proximo_e_servido();
    }

    std::unique_ptr<ServidorX> externo_;
    std::unique_ptr<ServidorX> pc_;
    std::unique_ptr<AgenteTeste> agente_;
    bool imutavel_ = false;
};

// Whole-screen noise drawn without pause on the served desktop, until it goes.
class Pintor {
public:
    explicit Pintor(std::unique_ptr<Carga> carga)
        : thread_([this, carga = std::move(carga)] {
              for (uint32_t k = 0; !parar_.load(); ++k) {
                  carga->ruido(k);
                  if (k % 4 == 0) carga->sincronizar();
              }
          }) {}
    ~Pintor() {
        parar_ = true;
        thread_.join();
    }
    Pintor(const Pintor&) = delete;
    Pintor& operator=(const Pintor&) = delete;

private:
    std::atomic<bool> parar_{false};
    std::thread thread_;
};

}  // namespace

TEST_F(Encerrar, ClienteQueParouDeLerComATelaMudandoEEncerradoESemControle) {
    subir(false);
    JanelaTeste janela(display());
    // Before the access: the notice comes up above the noise's window.
    auto carga = Carga::abrir(display());
    ASSERT_TRUE(carga) << carga.erro().texto();
    const uint32_t ticket = abrir();
    ASSERT_NE(ticket, 0u);
    auto c = conectar(ticket);
    ASSERT_TRUE(c);

    c->pausar_leitura(true);
    auto pintor = std::make_unique<Pintor>(std::move(*carga));
    ASSERT_TRUE(nada_mais_chega(agente_->porta(), 2s, 60s)) << "o socket do cliente nao encheu";

    // Stalled as it is, the client still has control: its keys reach the desktop, and one
    // is left held down.
    const KeyCode w = janela.keycode(XK_w), e = janela.keycode(XK_e), q = janela.keycode(XK_q);
    const auto tecla_vista = [&](KeyCode k) {
        return [k](const std::vector<Recebido>& r) {
            for (const auto& ev : r)
                if (ev.tipo == Recebido::BrutoTecla && ev.detalhe == k) return true;
            return false;
        };
    };
    c->tecla(SCAN_W, true);
    c->tecla(SCAN_W, false);
    c->tecla(SCAN_E, true);
    ASSERT_TRUE(janela.esperar(tecla_vista(w), 15s)) << "a entrada do cliente parado nao chegou";
    ASSERT_TRUE(janela.esperar(tecla_vista(e), 15s));

    apertar_encerrar();
    if (HasFatalFailure()) return;
    // From the press on, nothing the client sends reaches the desktop.
    janela.sincronizar();
    janela.limpar();
    for (int i = 0; i < 10; ++i) {
        c->tecla(SCAN_Q, true);
        c->tecla(SCAN_Q, false);
        std::this_thread::sleep_for(50ms);
    }
    conferir_fim(ticket, "cliente parado com a tela mudando");
    pintor.reset();
    janela.sincronizar();
    EXPECT_FALSE(tecla_vista(q)(janela.recebidos())) << "tecla do cliente depois do Encerrar chegou ao desktop";
    // The key it held is let go.
    char teclas[32] = {};
    XQueryKeymap(janela.display(), teclas);
    EXPECT_FALSE(teclas[e / 8] & (1 << (e % 8))) << "a tecla segurada ficou apertada";

    // The agent closed that client's connection.
    c->pausar_leitura(false);
    EXPECT_TRUE(c->esperar_fim(30s));
    c.reset();
    proximo_e_servido();
}

TEST_F(Encerrar, ClienteQueNuncaSeReativaDepoisDoRedimensionamento) {
    subir(true);
    const uint32_t ticket = abrir();
    ASSERT_NE(ticket, 0u);
    auto c = conectar(ticket, true);
    ASSERT_TRUE(c);

    // The client stops reading, then the desktop changes size: the agent's Deactivate and
    // new size are never answered, so no display stream follows.
    c->pausar_leitura(true);
    std::string janela_xephyr;
    ASSERT_TRUE(esperar_que(
        [&] {
            auto r = executar({"xdotool", "search", "--class", "Xephyr"}, {.ambiente = {{"DISPLAY", externo_->display()}}},
                              10s);
            janela_xephyr = r.saida.substr(0, r.saida.find('\n'));
            return !janela_xephyr.empty();
        },
        10s));
    // Larger: the notice keeps its place and stays on the screen.
    ASSERT_EQ(executar({"xdotool", "windowsize", janela_xephyr, "960", "720"},
                       {.ambiente = {{"DISPLAY", externo_->display()}}}, 10s)
                  .status,
              0);
    ASSERT_TRUE(esperar_que([&] { return agente_->log().find("tela mudou de tamanho") != std::string::npos; }, 30s))
        << agente_->log();
    // The notice's blinking changes the desktop twice a second; nothing of it reaches the
    // client any more once the agent waits for the reactivation.
    ASSERT_TRUE(nada_mais_chega(agente_->porta(), 3s, 60s));

    apertar_encerrar();
    if (HasFatalFailure()) return;
    conferir_fim(ticket, "cliente sem reativar");
    c->pausar_leitura(false);
    EXPECT_TRUE(c->esperar_fim(30s));
    c.reset();
    proximo_e_servido();
}

TEST_F(Encerrar, TrancaAlheiaRecusaAVoltaEGravaDellQuandoSolta) {
    fim_que_segura(Obstaculo::TrancaAlheia, "tranca alheia", "nao consegui a tranca pra marcar ENCERRADO dell");
}

TEST_F(Encerrar, PastaSomenteLeituraRecusaAVoltaEGravaDellQuandoVolta) {
    fim_que_segura(Obstaculo::PastaSomenteLeitura, "pasta somente leitura",
                   "nao consegui a tranca pra marcar ENCERRADO dell");
}

// SIGTERM right after the press while the lock is held: the stop does not wait for the lock,
// the "fim" is written, the failure is told, and the agent ends with status 0.
TEST_F(Encerrar, ParadaLogoDepoisDoEncerrarComATrancaTomadaNaoPerdeOFim) {
    subir(false);
    const uint32_t ticket = abrir();
    ASSERT_NE(ticket, 0u);
    auto c = conectar(ticket);
    ASSERT_TRUE(c);
    ASSERT_TRUE(impedir(Obstaculo::TrancaAlheia));
    apertar_encerrar();
    if (HasFatalFailure()) return;
    agente_->processo().sinalizar(SIGTERM);
    EXPECT_EQ(agente_->processo().esperar(60s), 0) << agente_->log();
    const auto fim = esperar_evento("fim", ticket, 1s);
    ASSERT_TRUE(fim) << agente_->log();
    EXPECT_EQ((*fim)["encerrado_por"], "pc");
    EXPECT_EQ(vezes_no_log("nao consegui a tranca pra marcar ENCERRADO dell"), 1) << agente_->log();
    EXPECT_EQ(vezes_no_log("o servidor nao parou a tempo"), 0) << agente_->log();
    ASSERT_TRUE(registro());
    EXPECT_EQ(registro()->estado, EstadoSessao::ATIVO);
}
