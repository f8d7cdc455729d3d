// The person at the PC against an operator who keeps moving the mouse, with the agent itself
// on an Xephyr nested in an Xvfb: xdotool on the outer display is the person's physical
// mouse, our RDP client the operator's, moving every 16 ms. The person reaches "Encerrar"
// and ends the access; once they let go, the operator's pointer works again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/janelas_x11.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "acesso_rdp.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

constexpr int LARGURA = 800;
constexpr int ALTURA = 600;
// Where "Encerrar" lies in the notice.
constexpr int BOTAO_X = 286;
constexpr int BOTAO_Y = 31;

// The operator: the client's pointer swept to and fro over the desktop's left half, one
// move every `periodo`, until it goes.
class Operador {
public:
    Operador(ClienteRdp& c, std::chrono::milliseconds periodo)
        : thread_([this, &c, periodo] {
              for (int k = 0; !parar_.load(); ++k) {
                  const int passo = k % 100;
                  c.mover(100 + 2 * (passo < 50 ? passo : 100 - passo), 300 + (k % 7));
                  std::this_thread::sleep_for(periodo);
              }
          }) {}
    ~Operador() {
        parar_ = true;
        thread_.join();
    }
    Operador(const Operador&) = delete;
    Operador& operator=(const Operador&) = delete;

private:
    std::atomic<bool> parar_{false};
    std::thread thread_;
};

class PessoaNoPc : public ::testing::Test {
protected:
    void SetUp() override {
        externo_ = std::make_unique<ServidorX>(ServidorX::xvfb(1024, 768));
        pc_ = std::make_unique<ServidorX>(ServidorX::xephyr(externo_->display(), LARGURA, ALTURA));
        const auto janela = esperar_janela(externo_->display(), "Xephyr", true);
        ASSERT_TRUE(janela) << "a janela do Xephyr";
        janela_x_ = janela->x;
        janela_y_ = janela->y;
        agente_ = std::make_unique<AgenteTeste>(pc_->display());
        ASSERT_TRUE(agente_->iniciar());
    }

    // Our client on an access of this ticket, once its first picture came (its input counts).
    std::unique_ptr<ClienteRdp> conectar(uint32_t ticket) {
        if (!agente_->gravar_ativo(ticket)) return nullptr;
        return conectar_no_acesso(*agente_, opcoes_do_agente(*agente_, LARGURA, ALTURA), ticket);
    }

    std::optional<nlohmann::json> evento(const std::string& nome, uint32_t ticket) const {
        return evento_do_ticket(*agente_, nome, ticket);
    }
    std::optional<nlohmann::json> evento_espera(const std::string& nome, uint32_t ticket,
                                                std::chrono::milliseconds prazo) const {
        return esperar_evento_do_ticket(*agente_, nome, ticket, prazo);
    }

    // The person's hand: xdotool on the outer display, in the PC's coordinates.
    int mao(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return executar(args, {.ambiente = {{"DISPLAY", externo_->display()}}}, 20s).status;
    }
    int mover_mao(int x, int y) { return mao({"mousemove", std::to_string(janela_x_ + x), std::to_string(janela_y_ + y)}); }

    // One try as a person makes it: the pointer onto "Encerrar", a short look, the click.
    void tentar_encerrar() {
        const auto j = esperar_janela(pc_->display(), AVISO, true);
        ASSERT_TRUE(j) << agente_->log();
        ASSERT_EQ(mover_mao(j->x + BOTAO_X - 40, j->y + BOTAO_Y + 10), 0);  // from beside it
        ASSERT_EQ(mover_mao(j->x + BOTAO_X, j->y + BOTAO_Y), 0);
        std::this_thread::sleep_for(150ms);
        ASSERT_EQ(mao({"click", "1"}), 0);
    }

    // Where the PC's pointer is.
    std::optional<std::pair<int, int>> ponteiro_do_pc() {
        const auto r = executar({"xdotool", "getmouselocation"}, {.ambiente = {{"DISPLAY", pc_->display()}}}, 20s);
        int x = 0, y = 0;
        if (r.status != 0 || std::sscanf(r.saida.c_str(), "x:%d y:%d", &x, &y) != 2) return std::nullopt;
        return std::pair{x, y};
    }

    std::unique_ptr<ServidorX> externo_;
    std::unique_ptr<ServidorX> pc_;
    std::unique_ptr<AgenteTeste> agente_;
    int janela_x_ = 0;
    int janela_y_ = 0;
};

}  // namespace

TEST_F(PessoaNoPc, EncerrarComOPonteiroRemotoSempreEmMovimento) {
    auto c = conectar(1);
    ASSERT_TRUE(c);
    Operador operador(*c, 16ms);
    // A few tries at most, as a person would make them; each try is one move and one click.
    int tentativas = 0;
    for (; tentativas < 5 && !evento("fim", 1); ++tentativas) {
        tentar_encerrar();
        esperar_que([&] { return evento("fim", 1).has_value(); }, 3s);
    }
    const auto fim = evento_espera("fim", 1, 30s);
    ASSERT_TRUE(fim) << "o acesso nao terminou em " << tentativas << " tentativas\n" << agente_->log();
    EXPECT_EQ((*fim)["encerrado_por"], "pc");
    std::cout << "encerrado na tentativa " << tentativas << std::endl;
    RecordProperty("tentativas", tentativas);
}

TEST_F(PessoaNoPc, OPonteiroDoOperadorVoltaQuandoAPessoaPara) {
    auto c = conectar(1);
    ASSERT_TRUE(c);
    // The person moves, then lets go; the operator's next moves reach the desktop again.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(mover_mao(600 + 10 * i, 200), 0);
    const auto alvo = std::pair{250, 450};
    EXPECT_TRUE(esperar_que(
        [&] {
            c->mover(alvo.first, alvo.second);
            return ponteiro_do_pc() == alvo;
        },
        15s))
        << "o ponteiro do operador nao voltou\n"
        << agente_->log();
    EXPECT_FALSE(evento("fim", 1));
}

// Not a test: how often the person ends the access under a moving remote pointer. Each try
// is a fresh access: pointer onto "Encerrar", 150 ms, click; ended or not within 3 s. Run by
// hand with --gtest_also_run_disabled_tests; ZARVO_TENTATIVAS (10) and ZARVO_PERIODOS_MS
// ("16,100") set the figures.
TEST_F(PessoaNoPc, DISABLED_MedirTentativas) {
    const char* n = std::getenv("ZARVO_TENTATIVAS");
    const int tentativas = n ? std::atoi(n) : 10;
    const char* p = std::getenv("ZARVO_PERIODOS_MS");
    std::istringstream periodos(p ? p : "16,100");
    uint32_t ticket = 100;
    for (std::string ms; std::getline(periodos, ms, ',');) {
        int encerrados = 0;
        for (int i = 0; i < tentativas; ++i) {
            ++ticket;
            auto c = conectar(ticket);
            ASSERT_TRUE(c);
            {
                Operador operador(*c, std::chrono::milliseconds(std::stoi(ms)));
                std::this_thread::sleep_for(300ms);  // the operator is under way
                tentar_encerrar();
                if (esperar_que([&] { return evento("fim", ticket).has_value(); }, 3s)) ++encerrados;
            }
            c->desconectar();
            ASSERT_TRUE(evento_espera("fim", ticket, 30s));
        }
        std::cout << "operador a cada " << ms << " ms: " << encerrados << " de " << tentativas << " tentativas encerraram"
                  << std::endl;
    }
}
