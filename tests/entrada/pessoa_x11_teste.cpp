// The watcher of the person's pointer with a "physical" mouse: an Xephyr nested in an Xvfb,
// whose pointer, moved at the outer display, reaches the inner one through Xephyr's own
// device; XTest input on the inner display (the agent's injection, xdotool) never counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apoio/entrada_janela.hpp"
#include "apoio/espera.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "entrada.hpp"
#include "conexao_x11.hpp"
#include "entrada_x11.hpp"
#include "pessoa_x11.hpp"
#include "tela.hpp"
#include "trava.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;
using entrada::Quando;
using entrada::Relogio;

namespace {

class PessoaX11 : public ::testing::Test {
protected:
    PessoaX11() : externo_(ServidorX::xvfb(1024, 768)), interno_(ServidorX::xephyr(externo_.display(), 800, 600)) {}

    void SetUp() override {
        auto v = pessoa_x11::vigiar(interno_.display());
        ASSERT_TRUE(v) << v.erro().texto();
        vez_ = std::move(*v);
    }

    int xdotool_em(const std::string& display, std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return executar(args, {.ambiente = {{"DISPLAY", display}}}, 20s).status;
    }
    // The person's hand: the outer display's pointer, over Xephyr's window.
    int mao(std::vector<std::string> args) { return xdotool_em(externo_.display(), std::move(args)); }

    bool descarta() const { return vez_->descartar(Relogio::now(), false); }
    bool segurando() const { return vez_->ate() == Quando::max(); }

    ServidorX externo_;
    ServidorX interno_;
    std::shared_ptr<const entrada::VezDaPessoa> vez_;
};

}  // namespace

TEST_F(PessoaX11, OMovimentoFisicoSeguraOClientePorUmMomento) {
    EXPECT_FALSE(descarta());
    ASSERT_EQ(mao({"mousemove", "100", "100"}), 0);
    ASSERT_TRUE(esperar_que([&] { return descarta(); })) << "o movimento da pessoa nao foi visto";
    EXPECT_FALSE(segurando());
    // Once the person stops, the client's pointer works again.
    EXPECT_TRUE(esperar_que([&] { return !descarta(); }));
}

TEST_F(PessoaX11, UmBotaoFisicoApertadoSeguraOClienteAteSerSolto) {
    ASSERT_EQ(mao({"mousemove", "120", "120", "mousedown", "1"}), 0);
    ASSERT_TRUE(esperar_que([&] { return segurando(); }));
    ASSERT_EQ(mao({"mouseup", "1"}), 0);
    ASSERT_TRUE(esperar_que([&] { return !segurando(); }));
    EXPECT_TRUE(esperar_que([&] { return !descarta(); }));
}

TEST_F(PessoaX11, AEntradaDoXTestNuncaContaComoDaPessoa) {
    // The agent's own injection, the way a connection makes it...
    auto saida = entrada_x11::abrir(interno_.display());
    ASSERT_TRUE(saida) << saida.erro().texto();
    tela::guardar_monitor({0, 0, 800, 600});
    entrada::Injetor inj(*saida, vez_);
    for (int i = 0; i < 20; ++i) inj.evento_mouse(entrada::RDP_PTR_MOVE, static_cast<uint16_t>(10 * i), 50);
    inj.evento_mouse(entrada::RDP_PTR_DOWN | entrada::RDP_PTR_BUTTON1, 200, 50);
    // ...and another XTest client's press, both held.
    ASSERT_EQ(xdotool_em(interno_.display(), {"mousemove", "300", "300", "mousedown", "3"}), 0);
    // The person's move comes after them all: once it is seen, so were they.
    ASSERT_EQ(mao({"mousemove", "140", "140"}), 0);
    ASSERT_TRUE(esperar_que([&] { return descarta(); }));
    EXPECT_FALSE(segurando()) << "um botao do XTest contou como da pessoa";
    EXPECT_TRUE(esperar_que([&] { return !descarta(); }));
    ASSERT_EQ(xdotool_em(interno_.display(), {"mouseup", "3"}), 0);
    inj.soltar_pressionadas();
    tela::guardar_monitor({});
}

TEST_F(PessoaX11, OFimDaVigiaNaoPrendeNada) {
    // The last reference goes while the person holds a button: the thread ends at once and
    // the connection closes.
    ASSERT_EQ(mao({"mousemove", "160", "160", "mousedown", "1"}), 0);
    ASSERT_TRUE(esperar_que([&] { return segurando(); }));
    const auto da_pessoa = [] {
        bool ha = false;
        for (const auto& c : x11::registradas()) ha = ha || c.dono == "pessoa";
        return ha;
    };
    ASSERT_TRUE(da_pessoa());  // the watcher's own connection, before it goes
    vez_.reset();
    ASSERT_EQ(mao({"mouseup", "1"}), 0);
    bool ainda = false;
    for (const auto& c : x11::registradas()) ainda = ainda || c.dono == "pessoa";
    EXPECT_FALSE(ainda);
}

// With the local block on, the person's blocked pointer holds nothing back and the agent's
// injection goes on; once Ctrl+Alt+Del lifts the block, the person's pointer goes first
// again. Xnest here: Xephyr crashes once a grabbed device of its own sends input.
TEST(PessoaX11Trava, ComATravaNadaMudaAteOCtrlAltDel) {
    auto externo = ServidorX::xvfb(800, 600);
    auto interno = ServidorX::xnest(externo.display(), 640, 480);
    setenv("DISPLAY", interno.display().c_str(), 1);  // the block works on $DISPLAY
    const auto mao = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return executar(args, {.ambiente = {{"DISPLAY", externo.display()}}}, 20s).status;
    };
    auto v = pessoa_x11::vigiar(interno.display());
    ASSERT_TRUE(v) << v.erro().texto();
    const auto vez = std::move(*v);
    const auto descarta = [&] { return vez->descartar(Relogio::now(), trava::TRAVADO.load()); };
    JanelaTeste janela(interno.display());
    auto saida = entrada_x11::abrir(interno.display());
    ASSERT_TRUE(saida) << saida.erro().texto();
    tela::guardar_monitor({0, 0, 640, 480});
    entrada::Injetor inj(*saida, vez);

    ASSERT_EQ(mao({"mousemove", "60", "60"}), 0);
    ASSERT_TRUE(esperar_que(descarta)) << "o ponteiro do Xnest nao conta como fisico";
    ASSERT_TRUE(esperar_que([&] { return !descarta(); }));

    ASSERT_EQ(trava::travar(true, true), trava::ResultadoTrava::Travada);
    // The person moves and clicks the blocked mouse (the server sees the click)...
    janela.limpar();
    ASSERT_EQ(mao({"mousemove", "100", "100", "click", "1"}), 0);
    ASSERT_TRUE(janela.esperar([](const auto& r) {
        for (const auto& e : r)
            if (e.tipo == Recebido::BrutoBotao && e.detalhe == 1) return true;
        return false;
    }));
    // ...and the operator's moves still reach the desktop.
    EXPECT_FALSE(descarta());
    inj.evento_mouse(entrada::RDP_PTR_MOVE, 200, 210);
    EXPECT_TRUE(janela.esperar([](const auto& r) {
        return !r.empty() && r.back().tipo == Recebido::Movimento && r.back().x == 200 && r.back().y == 210;
    }));

    ASSERT_EQ(mao({"key", "ctrl+alt+Delete"}), 0);
    ASSERT_TRUE(esperar_que([] { return !trava::TRAVADO.load(); }));
    ASSERT_EQ(mao({"mousemove", "150", "150"}), 0);
    EXPECT_TRUE(esperar_que(descarta)) << "depois da trava a pessoa nao veio primeiro";
    trava::soltar();
    tela::guardar_monitor({});
}
