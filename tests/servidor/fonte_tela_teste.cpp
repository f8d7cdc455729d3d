// The display source and its update stream, with a scripted capture body and recorded
// local effects.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio_servidor.hpp"
#include "fonte_tela.hpp"
#include "tela.hpp"

namespace zarvo::servidor {
namespace {

using captura::AtualizacaoTela;
using captura::NovoTamanho;
using teste::DiarioCapturado;
using teste::EfeitosGravados;
using teste::PastaTemporaria;

// Polls with a zero timeout, so it returns at once and is true only when input is ready. Tests use
// it to check readiness without ever blocking.
bool legivel(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// --- FluxoTela ---

struct Fila {
    // Kept optional so a test can reset it. That closes the sending side of the channel, which is
    // how these tests make the capture stop.
    std::optional<captura::RemetenteTela> remetente;
    // Shared with the stream. A test calls acordar on it to stand for the "Encerrar" press.
    std::shared_ptr<SinalFim> sinal = SinalFim::criar().valor();
    std::unique_ptr<FluxoTela> fluxo;
    Fila() {
        // The channel gets the capture's own capacity. The sender stays with the test, and the
        // receiver and the signal go into the stream; valor() takes the creation to have worked.
        auto [r, rec] = criar_canal<AtualizacaoTela>(captura::CAPACIDADE_CANAL);
        remetente.emplace(std::move(r));
        fluxo = FluxoTela::criar(std::move(rec), sinal).valor();
    }
    // Each update is tagged with its number n as a NovoTamanho{n, n}, so numero can read the order
    // back from the width.
    void enviar(uint16_t n) { ASSERT_TRUE(remetente->enviar(NovoTamanho{n, n})); }
};

// Expects the result to hold a NovoTamanho update; std::get throws if proxima gave Vazia or
// FimFluxo instead.
uint16_t numero(const Proxima& p) { return std::get<NovoTamanho>(std::get<AtualizacaoTela>(p)).largura; }

TEST(FluxoTela, DescritoresSeguemFilaESinal) {
    Fila f;
    // Index 0 is the queue's descriptor and index 1 is the signal's; the later tests rely on that
    // order.
    const auto [da_fila, do_sinal] = f.fluxo->descritores();
    EXPECT_FALSE(legivel(da_fila));
    EXPECT_FALSE(legivel(do_sinal));
    // With nothing queued and no signal, proxima answers Vazia instead of waiting.
    EXPECT_TRUE(std::holds_alternative<Vazia>(f.fluxo->proxima()));
    f.enviar(1);
    f.enviar(2);
    EXPECT_TRUE(legivel(da_fila));
    EXPECT_EQ(numero(f.fluxo->proxima()), 1);
    // Still readable after one update is taken, because a second is queued; readability follows
    // what is left in the queue.
    EXPECT_TRUE(legivel(da_fila));
    EXPECT_EQ(numero(f.fluxo->proxima()), 2);
    EXPECT_FALSE(legivel(da_fila));
    // Closed reads as ready: the stream must be asked once more to learn the end.
    f.remetente.reset();
    EXPECT_TRUE(legivel(da_fila));
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
    // The end is sticky: asking again after FimFluxo gives FimFluxo again.
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
}

TEST(FluxoTela, DespertarGuardadoEncerraAPrimeiraEspera) {
    Fila f;
    f.sinal->acordar();  // "Encerrar" between two screen requests
    EXPECT_TRUE(legivel(f.fluxo->descritores()[1]));
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
    // Taking the end used up the stored wake-up, so the signal's descriptor is quiet again.
    EXPECT_FALSE(legivel(f.fluxo->descritores()[1]));  // consumed
    f.enviar(9);
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));  // nothing after the end
}

TEST(FluxoTela, TamanhoNovoEntregueAntesDoFim) {
    Fila f;
    f.enviar(77);
    f.remetente.reset();  // the capture stops after a size update
    // An update sent before the sender closed still comes out ahead of the end.
    EXPECT_EQ(numero(f.fluxo->proxima()), 77);
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
}

// Both an update and the signal are ready before the first call. Over 200 rounds the test expects
// each side to win at least once, so the choice must not always favour one.
TEST(FluxoTela, ComOsDoisProntosSorteia) {
    int sinais = 0, atualizacoes = 0;
    for (int i = 0; i < 200; ++i) {
        Fila f;
        f.enviar(1);
        f.sinal->acordar();
        const auto p = f.fluxo->proxima();
        if (std::holds_alternative<FimFluxo>(p)) {
            ++sinais;
        } else {
            ++atualizacoes;
            // The update was taken and the signal stays stored for the next call.
            EXPECT_TRUE(legivel(f.fluxo->descritores()[1]));
            EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
        }
    }
    EXPECT_GT(sinais, 0);
    EXPECT_GT(atualizacoes, 0);
}

TEST(FluxoTela, NadaSePerdeAntesDoFimNemVemDepois) {
    for (int rodada = 0; rodada < 50; ++rodada) {
        Fila f;
        // Four updates, then the press. The end may come after any number of them, but what does
        // come is 1, 2, 3, 4 in order.
        for (uint16_t n = 1; n <= 4; ++n) f.enviar(n);
        f.sinal->acordar();
        uint16_t esperado = 1;
        for (;;) {
            const auto p = f.fluxo->proxima();
            if (std::holds_alternative<FimFluxo>(p)) break;
            ASSERT_EQ(numero(p), esperado);  // in order, none skipped
            ++esperado;
            if (esperado <= 4) continue;
            // All four taken: only the signal is left.
            EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
            break;
        }
        // Once the end has been given, more calls keep giving it, even though updates may still
        // sit in the queue.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<FimFluxo>(f.fluxo->proxima()));
    }
}

TEST(FluxoTela, LargarOFluxoParaACaptura) {
    Fila f;
    for (uint16_t n = 1; n <= 4; ++n) f.enviar(n);
    // Dropping the stream drops the receiver with it.
    f.fluxo.reset();
    // A send into a stream that was dropped comes back at once: the capture thread stops.
    EXPECT_FALSE(f.remetente->enviar(NovoTamanho{5, 5}));
    EXPECT_FALSE(f.remetente->receptor_vivo());
}

// --- FonteTela ---

// What each capture thread was started with; kept alive by the threads themselves.
struct Capturas {
    // What one capture body was handed at start. The sender is kept here so its channel stays open
    // after the body returns.
    struct Partida {
        uint16_t largura, altura;
        std::string nome_thread;
        std::shared_ptr<const std::atomic<bool>> saida_suspensa;
        captura::RemetenteTela remetente;
    };
    std::mutex trava;
    std::condition_variable mudou;
    std::vector<Partida> partidas;

    // The closure holds its own shared_ptr to Capturas, so the record outlives the fixture while
    // any thread still runs. The body reads its thread name into the 16-byte buffer that pthread
    // names fit in, stores its start under the lock and wakes any waiter.
    static Captura corpo(const std::shared_ptr<Capturas>& c) {
        return [c](captura::Partida p) {
            char nome[16] = {};
            pthread_getname_np(pthread_self(), nome, sizeof nome);
            std::lock_guard<std::mutex> g(c->trava);
            c->partidas.push_back({p.largura_inicial, p.altura_inicial, nome, p.saida_suspensa, std::move(p.remetente)});
            c->mudou.notify_all();
        };
    }
    // Waits at most 10 seconds for n starts and returns false on timeout, so an ASSERT fails
    // instead of the test hanging.
    bool esperar(size_t n) {
        std::unique_lock<std::mutex> g(trava);
        return mudou.wait_for(g, std::chrono::seconds(10), [&] { return partidas.size() >= n; });
    }
};

struct Fonte {
    PastaTemporaria pasta;
    // Estado writes into the temporary folder, which is where teste::eventos later reads the
    // recorded events.
    std::shared_ptr<Estado> estado = std::make_shared<Estado>(std::make_shared<Arquivos>(pasta.caminho()),
                                                              std::make_unique<dados::Registro>(pasta.caminho()));
    std::shared_ptr<EfeitosGravados> efeitos;
    // Given to the source and passed on to each capture as saida_suspensa; the first test checks
    // it is the same object.
    std::shared_ptr<std::atomic<bool>> saida = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Capturas> capturas = std::make_shared<Capturas>();
    FonteTela fonte;
    std::shared_ptr<SinalFim> sinal = SinalFim::criar().valor();

    // The trava argument sets what the recorded lock call reports. The stored screen size of 1024
    // x 768 is what a first capture starts with.
    explicit Fonte(trava::ResultadoTrava trava = trava::ResultadoTrava::NaoPedida)
        : efeitos(std::make_shared<EfeitosGravados>(trava)), fonte(estado, saida, efeitos, Capturas::corpo(capturas)) {
        tela::guardar_tamanho(1024, 768);
    }
    // The connection is set under trava_conexao, with no screen start time yet, and carries the
    // fixture's own signal.
    void conectar(Sessao s, const char* par = "10.1.2.3:50123") {
        std::lock_guard<std::mutex> g(estado->trava_conexao());
        estado->conexao() = Conexao{std::move(s), teste::par_de_teste(par), std::nullopt, sinal, false};
    }
    // A failed request is reported through EXPECT and comes back as nullptr, so the caller's
    // ASSERT_TRUE(fluxo) can stop the test.
    std::unique_ptr<FluxoTela> pedir() {
        auto r = fonte.atualizacoes();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.erro().texto());
        return r.ok() ? std::move(r).valor() : nullptr;
    }
};

Opcoes opcoes(bool mouse, bool teclado, bool gravar = false, bool chat = false, bool print = false) {
    Opcoes o;
    o.mouse = mouse;
    o.teclado = teclado;
    o.gravar = gravar;
    o.chat = chat;
    o.print = print;
    return o;
}

TEST(FonteTela, PrimeiroPedidoIniciaOAcesso) {
    struct Caso {
        const char* nome;
        Opcoes opcoes;
        trava::ResultadoTrava trava;
        std::string travar;                    // the call expected
        std::vector<std::string> eventos;      // in order
        std::vector<std::string> rotulos;
    };
    using R = trava::ResultadoTrava;
    // travar(m,k) shows the mouse and keyboard options as 0 or 1. Only the lock result Falhou adds
    // an "aviso" event, and the notice's labels follow the options and the lock result.
    const std::vector<Caso> casos = {
        {"sem bloqueio", opcoes(false, false, false, false, true), R::NaoPedida, "travar(0,0)", {"inicio"}, {"print permitido"}},
        {"mouse sem privilegio", opcoes(true, false, false, true), R::Falhou, "travar(1,0)", {"inicio", "aviso"},
         {"chat"}},
        {"teclado travado", opcoes(false, true, true, true), R::Travada, "travar(0,1)", {"inicio"},
         {"teclado e mouse bloqueados", "gravando", "chat"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Fonte f(c.trava);
        DiarioCapturado diario;
        f.conectar(teste::sessao_ativa(7, Modo::suporte, c.opcoes), "[2001:db8::5]:61000");
        const auto antes = std::chrono::steady_clock::now();
        auto fluxo = f.pedir();
        ASSERT_TRUE(fluxo);
        {
            std::lock_guard<std::mutex> g(f.estado->trava_conexao());
            ASSERT_TRUE(f.estado->conexao()->inicio_tela);
            EXPECT_GE(*f.estado->conexao()->inicio_tela, antes);
        }
        // On the first request the effects run in this order: remote screen on, then the lock,
        // then the notice.
        EXPECT_EQ(f.efeitos->chamadas(), (std::vector<std::string>{"tela_remota(1)", c.travar, "mostrar"}));

        const auto ev = teste::eventos(f.pasta.caminho());
        ASSERT_EQ(ev.size(), c.eventos.size());
        EXPECT_EQ(ev[0]["evento"], "inicio");
        EXPECT_EQ(teste::chaves(ev[0]), (std::vector<std::string>{"evento", "hora", "ip", "modo", "ticket"}));
        EXPECT_EQ(ev[0]["ip"], "2001:db8::5");
        EXPECT_EQ(ev[0]["ticket"], 7);
        EXPECT_EQ(ev[0]["modo"], "Suporte");
        if (ev.size() > 1) {
            EXPECT_EQ(ev[1]["evento"], "aviso");
            EXPECT_EQ(teste::chaves(ev[1]), (std::vector<std::string>{"detalhe", "evento", "hora", "ticket"}));
            EXPECT_EQ(ev[1]["ticket"], 7);
            EXPECT_EQ(ev[1]["detalhe"], "trava_sem_privilegio");
        }

        const auto avisos = f.efeitos->avisos();
        ASSERT_EQ(avisos.size(), 1u);
        // The ticket number 7 appears in the notice zero-padded to three digits.
        EXPECT_EQ(avisos[0].ticket, "#007");
        EXPECT_EQ(avisos[0].modo, "Suporte");
        EXPECT_EQ(avisos[0].ip, "2001:db8::5");
        EXPECT_EQ(avisos[0].rotulos, c.rotulos);
        EXPECT_GE(avisos[0].inicio, antes);

        const auto linhas = diario.com("acesso iniciado");
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0].alvo, "zarvo_agente::servidor");
        EXPECT_EQ(linhas[0].campo("ip"), "2001:db8::5");
        EXPECT_EQ(linhas[0].campo("ticket"), "7");

        // The capture thread runs under the name "captura" and starts with the size stored when it
        // was asked for.
        ASSERT_TRUE(f.capturas->esperar(1));
        std::lock_guard<std::mutex> g(f.capturas->trava);
        EXPECT_EQ(f.capturas->partidas[0].nome_thread, "captura");
        EXPECT_EQ(f.capturas->partidas[0].saida_suspensa.get(), f.saida.get());
        EXPECT_EQ(f.capturas->partidas[0].largura, 1024);
        EXPECT_EQ(f.capturas->partidas[0].altura, 768);
    }
}

// A second request repeats none of the effects or events. It starts only a new capture, which
// takes the newer stored size.
TEST(FonteTela, SegundoPedidoSoUmaCapturaNova) {
    Fonte f;
    f.conectar(teste::sessao_ativa(3, Modo::master, opcoes(true, true)));
    auto primeiro = f.pedir();
    tela::guardar_tamanho(800, 600);  // the capture saw a new size
    primeiro.reset();
    auto segundo = f.pedir();
    ASSERT_TRUE(segundo);
    EXPECT_EQ(f.efeitos->chamadas(), (std::vector<std::string>{"tela_remota(1)", "travar(1,1)", "mostrar"}));
    EXPECT_EQ(teste::eventos(f.pasta.caminho()).size(), 1u);
    ASSERT_TRUE(f.capturas->esperar(2));
    std::lock_guard<std::mutex> g(f.capturas->trava);
    // The two threads may have run in either order.
    auto& p = f.capturas->partidas;
    // The two starts are told apart by width, since either thread may have recorded first.
    const size_t nova = p[0].largura == 800 ? 0 : 1;
    EXPECT_EQ(p[nova].largura, 800);
    EXPECT_EQ(p[nova].altura, 600);
    EXPECT_EQ(p[1 - nova].largura, 1024);
    EXPECT_EQ(p[1 - nova].altura, 768);
    // Each request has its own queue: the second stream gets what its capture sends.
    ASSERT_TRUE(p[nova].remetente.enviar(NovoTamanho{1, 2}));
    // The first capture's send fails because its stream was dropped by primeiro.reset().
    EXPECT_FALSE(p[1 - nova].remetente.enviar(NovoTamanho{1, 2}));
    EXPECT_EQ(std::get<NovoTamanho>(std::get<AtualizacaoTela>(segundo->proxima())), (NovoTamanho{1, 2}));
}

TEST(FonteTela, FluxosLargadosNaoDeixamDescritores) {
    Fonte f;
    f.conectar(teste::sessao_ativa(3));
    const int antes = teste::descritores_abertos();
    // Each returned stream is discarded at once, so twenty queues are opened and dropped.
    for (int i = 0; i < 20; ++i) f.pedir();
    // The capture bodies keep their senders; the queues' descriptors went with the streams.
    ASSERT_TRUE(f.capturas->esperar(20));
    EXPECT_EQ(teste::descritores_abertos(), antes);
}

TEST(FonteTela, TamanhoLimitadoA65535) {
    Fonte f;
    // A width above 65535 is clamped to fit a uint16_t, both in tamanho() and in what the capture
    // is started with.
    tela::guardar_tamanho(70000, 1080);
    EXPECT_EQ(f.fonte.tamanho(), (std::pair<uint16_t, uint16_t>{65535, 1080}));
    f.conectar(teste::sessao_ativa(3));
    auto fluxo = f.pedir();
    ASSERT_TRUE(f.capturas->esperar(1));
    std::lock_guard<std::mutex> g(f.capturas->trava);
    EXPECT_EQ(f.capturas->partidas[0].largura, 65535);
    EXPECT_EQ(f.capturas->partidas[0].altura, 1080);
}

TEST(FonteTela, SemConexaoEErroInterno) {
    Fonte f;
    // With no connection the request fails, touches no effect and writes no event.
    auto r = f.fonte.atualizacoes();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().texto(), "tela pedida sem conexao");
    EXPECT_TRUE(f.efeitos->chamadas().empty());
    EXPECT_TRUE(teste::eventos(f.pasta.caminho()).empty());
}

TEST(FonteTela, EncerrarAntesDaTelaNaoEncerraOFluxo) {
    Fonte f;
    f.conectar(teste::sessao_ativa(3));
    // A press before any screen request is ignored. pelo_pc stays false and the new stream has
    // nothing to give.
    f.estado->encerrar_pelo_pc();
    auto fluxo = f.pedir();
    EXPECT_TRUE(std::holds_alternative<Vazia>(fluxo->proxima()));
    EXPECT_FALSE(f.estado->conexao()->pelo_pc);
}

TEST(FonteTela, EncerrarEntrePedidosEncerraOProximoFluxo) {
    Fonte f;
    f.conectar(teste::sessao_ativa(3));
    auto primeiro = f.pedir();
    primeiro.reset();  // dropped by the library after a size update, nobody waiting
    // The press comes after the screen started but while no stream is alive. It is stored in the
    // signal, so the next stream ends on its first call.
    f.estado->encerrar_pelo_pc();
    auto segundo = f.pedir();
    EXPECT_TRUE(legivel(segundo->descritores()[1]));
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(segundo->proxima()));
    EXPECT_TRUE(f.estado->conexao()->pelo_pc);
}

// The thread asleep in poll(): its state, and where the kernel has it wait when it tells.
bool dorme_no_poll(pid_t tid) {
    // Wchan may read empty or "0" when the kernel hides the wait site, so those count as waiting
    // in poll too.
    if (!teste::adormecida(tid)) return false;
    const auto onde = teste::ler_ou_vazio("/proc/self/task/" + std::to_string(tid) + "/wchan");
    return onde.empty() || onde == "0" || onde.find("poll") != std::string::npos;
}

TEST(FonteTela, EncerrarDuranteAEsperaAcordaOPoll) {
    Fonte f;
    f.conectar(teste::sessao_ativa(3));
    auto fluxo = f.pedir();
    // Pressed only once this thread sleeps in its wait, so the wait is what the press wakes.
    const pid_t eu = ::gettid();
    bool na_espera = false;
    std::thread botao([&] {
        // Bounded at 30 seconds, and the press happens even on timeout, so the poll below still
        // returns and na_espera reports the failure.
        na_espera = teste::esperar_que([&] { return dorme_no_poll(eu); }, std::chrono::seconds(30));
        f.estado->encerrar_pelo_pc();
    });
    // The connection thread's wait: both descriptors, bounded.
    const auto fds = fluxo->descritores();
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // Exactly one descriptor, the signal's, should turn ready well within the 60-second bound.
    EXPECT_EQ(::poll(p, 2, 60000), 1);
    botao.join();
    EXPECT_TRUE(na_espera);
    EXPECT_TRUE(p[1].revents & POLLIN);
    EXPECT_TRUE(std::holds_alternative<FimFluxo>(fluxo->proxima()));
}

}  // namespace
}  // namespace zarvo::servidor
