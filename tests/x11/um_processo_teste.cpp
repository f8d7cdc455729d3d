// The capture, the injector, the input block, both windows and the message box in one
// process on one X server, as the agent runs them once it serves: an X error provoked on
// each one's display reaches that owner and no other, and when the server goes every one
// of them learns of it while the process stays up.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "apoio/diario_capturado.hpp"
#include "apoio/janelas_x11.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "aviso.hpp"
#include "aviso_x11.hpp"
#include "caixa_x11.hpp"
#include "captura_x11.hpp"
#include "conexao_x11.hpp"
#include "diario.hpp"
#include "entrada_x11.hpp"
#include "trava.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

// A window id no client of a test server holds: a request on it fails with BadWindow.
constexpr Window NENHUMA = 0x1ffffffe;

// A thread whose end can be awaited within a bound.
class Tarefa {
public:
    template <class F>
    explicit Tarefa(F corpo)
        : t_([this, corpo = std::move(corpo)]() mutable {
              corpo();
              std::lock_guard<std::mutex> g(m_);
              feita_ = true;
              cv_.notify_all();
          }) {}
    ~Tarefa() {
        if (!esperar(30s)) {
            ADD_FAILURE() << "uma thread nao terminou";
            t_.detach();
        } else {
            t_.join();
        }
    }
    bool esperar(std::chrono::milliseconds prazo) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, prazo, [&] { return feita_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool feita_ = false;
    std::thread t_;
};

// Runs its function when it goes.
struct AoSair {
    std::function<void()> f;
    ~AoSair() { f(); }
};

class NadaAEncerrar final : public Encerravel {
public:
    void encerrar_pelo_pc() override {}
};

std::map<std::string, Display*> displays() {
    std::map<std::string, Display*> r;
    for (const auto& c : x11::registradas()) r[c.dono] = c.d;
    return r;
}

std::map<std::string, uint64_t> erros() {
    std::map<std::string, uint64_t> r;
    for (const auto& c : x11::registradas()) r[c.dono] = c.erros;
    return r;
}

}  // namespace

TEST(UmProcesso, CadaErroXChegaAoSeuDonoEAQuedaDoServidorNaoDerrubaNinguem) {
    std::optional<ServidorX> x(ServidorX::xvfb(640, 480));
    const std::string display = x->display();
    // The block, the windows and the box open $DISPLAY, as in the agent.
    setenv("DISPLAY", display.c_str(), 1);
    DiarioCapturado diario;

    std::atomic<int> bitmaps{0};
    std::atomic<bool> parar_receptor{false};
    std::string fim_janelas;
    std::optional<Tarefa> receber, capturar, janelas, caixa;
    // Whatever happens below, the threads are given their ends before they are awaited.
    AoSair fim{[&] {
        parar_receptor = true;
        x.reset();
        trava::soltar();
    }};

    // The capture, with a receiver that drains it.
    auto [remetente, receptor] = criar_canal<captura::AtualizacaoTela>(captura::CAPACIDADE_CANAL);
    receber.emplace([&, rec = std::move(receptor)]() mutable {
        while (!parar_receptor.load()) {
            if (auto a = rec.receber(50ms); a && std::holds_alternative<captura::Bitmap>(*a)) ++bitmaps;
        }
    });
    capturar.emplace([p = captura::Partida{std::move(remetente), nullptr, 640, 480}, display]() mutable {
        captura_x11::capturar(std::move(p), display);
    });
    ASSERT_TRUE(esperar_que([&] { return bitmaps.load() > 0; }, 15s));

    auto saida = entrada_x11::abrir(display);
    ASSERT_TRUE(saida) << saida.erro().texto();
    ASSERT_EQ(trava::travar(true, true), trava::ResultadoTrava::Travada);

    aviso::mostrar(InfoAviso{"#007", "Suporte", "127.0.0.1", {}, Monotonico::now()});
    janelas.emplace([&] {
        const auto r = aviso_x11::rodar_janela(std::make_shared<NadaAEncerrar>());
        fim_janelas = r ? "fim" : r.erro().texto();
    });
    ASSERT_TRUE(esperar_janela(display, "ZarvoAvisoAcesso", true));

    caixa.emplace([] { caixa_x11::mostrar("Zarvo agente", "um erro qualquer"); });
    ASSERT_TRUE(esperar_que(
        [&] {
            const auto r = executar({"xdotool", "search", "--onlyvisible", "--name", "^Zarvo agente$"},
                                    {.ambiente = {{"DISPLAY", display}}}, 10s);
            return r.status == 0 && !r.saida.empty();
        },
        15s));

    const std::set<std::string> donos{"captura", "entrada", "trava", "janelas", "caixa"};
    auto abertos = displays();
    ASSERT_EQ(abertos.size(), donos.size());
    for (const auto& d : donos) ASSERT_TRUE(abertos.count(d)) << d;

    // One error on each display, sent from here. Whichever thread reads it (this one in
    // XSync, or the owner's, which may be reading that connection too), it goes by its
    // display to its owner alone.
    for (const auto& dono : donos) {
        const auto antes = erros();
        XSelectInput(abertos[dono], NENHUMA, 0);
        XSync(abertos[dono], False);
        EXPECT_TRUE(esperar_que([&] { return erros().at(dono) == antes.at(dono) + 1; }, 10s)) << dono;
        const auto depois = erros();
        for (const auto& outro : donos) EXPECT_EQ(depois.at(outro), antes.at(outro) + (outro == dono)) << dono;
    }
    // The owners' own reactions: the injector logs it, once; the capture's next check of
    // its requests fails with it and the capture starts over.
    const std::string bad_window = x11::texto_erro(abertos["entrada"], BadWindow);
    EXPECT_EQ(diario.quantas("WARN zarvo_agente::entrada_x11 erro do servidor X erro=" + bad_window), 1);
    {
        auto pintor = x11::Conexao::abrir(display, "teste");
        ASSERT_TRUE(pintor);
        Display* d = pintor.valor()->d();
        XFillRectangle(d, DefaultRootWindow(d), DefaultGC(d, DefaultScreen(d)), 10, 10, 20, 20);
        XSync(d, False);
    }
    const int antes_do_reinicio = bitmaps.load();
    ASSERT_TRUE(diario.esperar("INFO zarvo_agente::captura_x11 captura reiniciando: lendo as areas alteradas: " +
                               bad_window));
    // Started over, it sends the whole desktop again.
    ASSERT_TRUE(esperar_que([&] { return bitmaps.load() > antes_do_reinicio; }, 15s));
    ASSERT_EQ(displays().count("captura"), 1u);

    // The server goes: nobody's handler ends the process, and each owner sees the loss.
    x.reset();
    ASSERT_TRUE(janelas->esperar(15s));
    EXPECT_EQ(fim_janelas, "a janela do aviso fechou");
    EXPECT_TRUE(caixa->esperar(15s));
    EXPECT_TRUE(esperar_que([] { return !trava::TRAVADO.load(); }, 15s));
    EXPECT_TRUE(diario.esperar("INFO zarvo_agente::trava bloqueio local desfeito: conexao com o servidor X perdida"));
    EXPECT_TRUE(diario.esperar("INFO zarvo_agente::captura_x11 captura reiniciando: ", "conexao com o servidor X perdida"))
        << diario.todas();
    // The injector finds out at its next batch, which then goes nowhere.
    saida.valor()->enviar({entrada::Mouse{1, 1, 0, entrada::MOUSEEVENTF_MOVE}}, {});
    for (const auto& c : x11::registradas()) {
        if (c.dono == "entrada" || c.dono == "trava") {
            EXPECT_TRUE(c.perdida) << c.dono;
        }
    }

    saida = Erro("fechada");
    trava::soltar();
    parar_receptor = true;
    ASSERT_TRUE(receber->esperar(15s));
    ASSERT_TRUE(capturar->esperar(15s));
    EXPECT_TRUE(x11::registradas().empty());
}
