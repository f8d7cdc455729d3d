/*
 * Tests the consent-request logic. pedido::decidir makes a pure choice from the session record,
 * the shown and answered tickets, and the wall clock. pedido::passo reads the record from
 * Arquivos, applies that choice to PEDIDO_ATUAL and posts show or hide messages to JANELA_PEDIDO.
 * pedido::responder_em writes and logs the answer, and the watcher thread and GuardaTelaRemota's
 * end marks are covered too. All of them share process-wide state (TICKET_MOSTRADO,
 * TICKET_RESPONDIDO, PEDIDO_ATUAL under its mutex, JANELA_PEDIDO, LACO_JANELAS), so the fixture
 * resets it before each test and stops the watcher after.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "diario.hpp"
#include "guarda_tela_remota.hpp"
#include "pedido.hpp"

using namespace zarvo;
using namespace std::chrono_literals;
using teste::PastaTemporaria;

namespace {

// Records what is posted to the consent window (by the watcher's thread too).
struct Espiao final : Destinatario {
    // Held by both postar and quantas, so the test thread can count posts while the watcher thread
    // is still posting.
    std::mutex trava;
    std::vector<uint32_t> recebidas;
    bool postar(uint32_t m) noexcept override {
        std::lock_guard<std::mutex> g(trava);
        recebidas.push_back(m);
        // Always reports delivery: no test here exercises a post that fails.
        return true;
    }
    std::size_t quantas() {
        std::lock_guard<std::mutex> g(trava);
        return recebidas.size();
    }
};

// Fixed start of every test record; aos turns an age into a wall-clock instant counted from it, so
// the tables can speak in ages.
constexpr const char* INICIO = "2025-01-31T09:00:00-03:00";

// A support-mode record waiting for consent, the state the tables publish; tests change one field
// of it to reach the other cases.
Sessao pedido_aguardando(uint32_t ticket, Opcoes opcoes = {}) {
    Sessao s;
    s.ticket = ticket;
    s.modo = Modo::suporte;
    s.opcoes = opcoes;
    s.operador = "ana";
    s.inicio = INICIO;
    s.estado = EstadoSessao::AGUARDANDO;
    return s;
}

Instante aos(std::chrono::nanoseconds idade) {
    using namespace std::chrono;
    // Dereferenced without a check because INICIO is a fixed, parseable RFC 3339 text.
    const Momento m = *ler_rfc3339(INICIO);
    // Seconds and nanoseconds are joined and cast to system_clock's own duration before the age is
    // added, so an age of 59500ms lands 59.5 s after INICIO.
    return Instante(duration_cast<system_clock::duration>(seconds(m.segundos) + nanoseconds(m.nanos))) + idade;
}

class Pedido : public ::testing::Test {
protected:
    // These globals outlive each test; without the reset, a ticket shown in one test would make
    // the next test's step do nothing. JANELA_PEDIDO points at the spy so every post is recorded.
    void SetUp() override {
        TICKET_MOSTRADO = 0;
        TICKET_RESPONDIDO = 0;
        PEDIDO_ATUAL.pedido.reset();
        JANELA_PEDIDO = &espiao;
    }
    void TearDown() override {
        // Expected to succeed even when no watcher was started, so every test ends with none
        // running.
        EXPECT_TRUE(pedido::parar_vigia());
        JANELA_PEDIDO = nullptr;
        // Drops any log sink a test installed; the one in the diary test captures a local vector
        // by reference.
        diario::definir_destino({});
    }
    // Copies the pending request under its mutex, so a read stays consistent with a watcher
    // writing it.
    std::optional<PedidoPendente> atual() {
        std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
        return PEDIDO_ATUAL.pedido;
    }
    Espiao espiao;
    PastaTemporaria pasta;
    // Declared after pasta so it is built from a folder that already exists.
    Arquivos arquivos{pasta.caminho()};
};

}  // namespace

// Table over decidir alone: mostrado and respondido stand for the two global tickets, idade is the
// time since INICIO, and restante is checked only where the choice is to publish.
TEST(PedidoDecisao, CadaEstadoDoRegistroIdadeETickets) {
    using A = pedido::Decisao::Acao;
    auto com = [](auto f) {
        auto s = pedido_aguardando(7);
        f(s);
        return std::optional<Sessao>(s);
    };
    struct Caso {
        const char* nome;
        std::optional<Sessao> registro;
        uint32_t mostrado, respondido;
        std::chrono::nanoseconds idade;
        A acao;
        std::chrono::nanoseconds restante;
    };
    // The 60 s window traced: at 59.4 s there are 600 ms left and the request is published. At
    // exactly 59.5 s only 500 ms remain and it is withdrawn, while one nanosecond earlier leaves
    // 500 ms + 1 ns and it is published. So a request is shown only with more than 500 ms to go. A
    // start ahead of the clock, or an unreadable one, gets the full 60 s.
    const std::vector<Caso> casos = {
        {"sem registro", std::nullopt, 0, 0, 1s, A::Retirar, 0ns},
        {"master", com([](Sessao& s) { s.modo = Modo::master; }), 0, 0, 1s, A::Retirar, 0ns},
        {"ativo", com([](Sessao& s) { s.estado = EstadoSessao::ATIVO; }), 7, 0, 1s, A::Retirar, 0ns},
        {"encerrado", com([](Sessao& s) { s.estado = EstadoSessao::ENCERRADO; }), 7, 0, 1s, A::Retirar, 0ns},
        {"novo", pedido_aguardando(7), 0, 0, 1s, A::Publicar, 59s},
        {"ja mostrado, mesmo vencido", pedido_aguardando(7), 7, 0, 70s, A::Nada, 0ns},
        {"outro mostrado", pedido_aguardando(7), 6, 0, 1s, A::Publicar, 59s},
        {"ja respondido", pedido_aguardando(7), 0, 7, 1s, A::Retirar, 0ns},
        {"outro respondido", pedido_aguardando(7), 0, 6, 1s, A::Publicar, 59s},
        {"59,4 s", pedido_aguardando(7), 0, 0, 59400ms, A::Publicar, 600ms},
        {"59,6 s", pedido_aguardando(7), 0, 0, 59600ms, A::Retirar, 0ns},
        {"sobram 500 ms exatos", pedido_aguardando(7), 0, 0, 59500ms, A::Retirar, 0ns},
        {"sobram 500 ms e 1 ns", pedido_aguardando(7), 0, 0, 59500ms - 1ns, A::Publicar, 500ms + 1ns},
        {"60 s exatos", pedido_aguardando(7), 0, 0, 60s, A::Retirar, 0ns},
        {"inicio no futuro", pedido_aguardando(7), 0, 0, -5s, A::Publicar, 60s},
        {"inicio ilegivel", com([](Sessao& s) { s.inicio = "ontem"; }), 0, 0, 1s, A::Publicar, 60s},
    };
    for (const auto& c : casos) {
        const auto d = pedido::decidir(c.registro, c.mostrado, c.respondido, aos(c.idade));
        EXPECT_EQ(d.acao, c.acao) << c.nome;
        if (c.acao == A::Publicar) {
            EXPECT_EQ(d.restante, c.restante) << c.nome;
        }
    }
}

// The watcher's 60 s from a start in any year that RFC 3339 can write: long past is
// withdrawn, anything ahead of the clock gets its full 60 s.
TEST(PedidoDecisao, InicioEmQualquerAno) {
    using A = pedido::Decisao::Acao;
    const Instante agora = Instante(std::chrono::seconds(1738324800));  // 2025-01-31T12:00:00Z
    const std::pair<const char*, A> casos[] = {
        {"0001-06-01T00:00:00Z", A::Retirar}, {"1000-06-01T00:00:00Z", A::Retirar},
        {"1970-06-01T00:00:00Z", A::Retirar}, {"2262-06-01T00:00:00Z", A::Publicar},
        {"2500-06-01T00:00:00Z", A::Publicar}, {"9999-06-01T00:00:00Z", A::Publicar},
    };
    // Only the action is asserted, plus the full 60 s when published; in every case the ticket is
    // neither shown nor answered.
    for (const auto& [inicio, acao] : casos) {
        auto s = pedido_aguardando(7);
        s.inicio = inicio;
        const auto d = pedido::decidir(s, 0, 0, agora);
        EXPECT_EQ(d.acao, acao) << inicio;
        if (acao == A::Publicar) {
            EXPECT_EQ(d.restante, std::chrono::seconds(60)) << inicio;
        }
    }
}

TEST_F(Pedido, PublicaUmaVezERetiraQuandoORegistroSai) {
    ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(7)));
    const auto mono = Monotonico::now();
    pedido::passo(arquivos, aos(59400ms), mono, false);
    EXPECT_EQ(TICKET_MOSTRADO.load(), 7u);
    auto p = atual();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ticket, 7u);
    EXPECT_EQ(p->operador, "ana");
    // The deadline is the monotonic time handed to passo plus what decidir leaves: mono + 600 ms
    // at age 59.4 s.
    EXPECT_EQ(p->prazo, mono + 600ms);
    EXPECT_EQ(espiao.recebidas, (std::vector<uint32_t>{WM_PEDIDO_MOSTRAR}));

    // Shown already: not published again, and its age is not tested again.
    pedido::passo(arquivos, aos(90s), mono + 1s, false);
    EXPECT_EQ(espiao.recebidas.size(), 1u);
    EXPECT_TRUE(atual());

    auto s = pedido_aguardando(7);
    // A record closed as sem_resposta is no longer waiting, so the next step withdraws the shown
    // request and posts the hide message.
    s.encerrar_em("sem_resposta", aos(60s));
    ASSERT_TRUE(arquivos.gravar_sessao(s));
    pedido::passo(arquivos, aos(61s), mono + 2s, false);
    EXPECT_EQ(TICKET_MOSTRADO.load(), 0u);
    EXPECT_FALSE(atual());
    EXPECT_EQ(espiao.recebidas, (std::vector<uint32_t>{WM_PEDIDO_MOSTRAR, WM_PEDIDO_ESCONDER}));

    // Nothing shown: withdrawing posts nothing.
    pedido::passo(arquivos, aos(62s), mono + 3s, false);
    EXPECT_EQ(espiao.recebidas.size(), 2u);
}

TEST_F(Pedido, UmPedidoNovoSubstituiOMostradoSemEsconder) {
    ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(7)));
    pedido::passo(arquivos, aos(1s), Monotonico::now(), false);
    ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(8)));
    pedido::passo(arquivos, aos(2s), Monotonico::now(), false);
    EXPECT_EQ(TICKET_MOSTRADO.load(), 8u);
    EXPECT_EQ(atual()->ticket, 8u);
    // Two show posts and no hide: publishing ticket 8 overwrites the pending request in place.
    EXPECT_EQ(espiao.recebidas, (std::vector<uint32_t>{WM_PEDIDO_MOSTRAR, WM_PEDIDO_MOSTRAR}));
}

TEST_F(Pedido, UmRegistroInvalidoContaComoNenhum) {
    ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(7)));
    pedido::passo(arquivos, aos(1s), Monotonico::now(), false);
    // Unparseable JSON in the session file counts as no record, so the shown ticket 7 is
    // withdrawn.
    teste::escrever(arquivos.caminho_sessao(), "{ quebrado");
    pedido::passo(arquivos, aos(2s), Monotonico::now(), false);
    EXPECT_EQ(TICKET_MOSTRADO.load(), 0u);
    EXPECT_FALSE(atual());
}

TEST_F(Pedido, RotulosComESemATravaDeEntrada) {
    Opcoes o;
    o.mouse = true;
    o.gravar = true;
    ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(7, o)));
    pedido::passo(arquivos, aos(1s), Monotonico::now(), false);
    EXPECT_EQ(atual()->rotulos, (std::vector<std::string>{"gravando"}));
    // Cleared so ticket 7 is published again instead of counting as already shown. The last
    // argument of passo, the input lock being available, is what adds the mouse label.
    TICKET_MOSTRADO = 0;
    pedido::passo(arquivos, aos(1s), Monotonico::now(), true);
    EXPECT_EQ(atual()->rotulos, (std::vector<std::string>{"mouse bloqueado", "gravando"}));
}

// What the window's second line says of a published request: without labels (none asked, or
// only blocks this process cannot make) the operator sees the screen and uses the keyboard and
// the mouse; with labels they are named.
TEST_F(Pedido, ASegundaLinhaDizOQueOOperadorRecebe) {
    Opcoes so_mouse;
    so_mouse.mouse = true;
    Opcoes gravar;
    gravar.gravar = true;
    struct Caso {
        Opcoes opcoes;
        bool trava_disponivel;
        const char* linha2;
    };
    const Caso casos[] = {
        {{}, true, "Vai ver a tela e usar teclado e mouse."},
        {{}, false, "Vai ver a tela e usar teclado e mouse."},
        {so_mouse, false, "Vai ver a tela e usar teclado e mouse."},
        {so_mouse, true, "Vai valer: mouse bloqueado."},
        {gravar, false, "Vai valer: gravando."},
    };
    // Each case writes a new ticket, so the one shown by the previous case never holds back
    // publication.
    uint32_t ticket = 10;
    for (const auto& c : casos) {
        ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(++ticket, c.opcoes)));
        pedido::passo(arquivos, aos(1s), Monotonico::now(), c.trava_disponivel);
        const auto p = atual();
        ASSERT_TRUE(p) << "ticket " << ticket;
        // textos builds the window's lines from the pending request; index 1 is the second line.
        EXPECT_EQ(pedido::textos(&*p, Monotonico::now()).linha[1], c.linha2) << "ticket " << ticket;
    }
}

TEST_F(Pedido, RespondeUmaVezComAPrimeiraRespostaERegistraNoDiario) {
    std::vector<std::string> linhas;
    // Flattens each log call to its target, message and name=value fields, so one string compare
    // checks the whole entry.
    diario::definir_destino([&](diario::Nivel n, std::string_view alvo, std::string_view msg, const diario::Campos& c) {
        std::string l = std::string(alvo) + " " + std::string(msg);
        for (const auto& campo : c) l += " " + campo.nome + "=" + campo.valor;
        linhas.push_back(l);
    });
    ASSERT_TRUE(arquivos.gravar_sessao(pedido_aguardando(7)));
    pedido::passo(arquivos, aos(1s), Monotonico::now(), false);
    // The first answer writes "ticket sim", marks the ticket answered, clears the shown one, posts
    // hide and logs one line.
    ASSERT_TRUE(pedido::responder_em(&arquivos, 7, true));
    EXPECT_EQ(teste::ler(arquivos.caminho_resposta()), "7 sim");
    EXPECT_EQ(TICKET_MOSTRADO.load(), 0u);
    EXPECT_EQ(TICKET_RESPONDIDO.load(), 7u);
    EXPECT_FALSE(atual());
    EXPECT_EQ(espiao.recebidas, (std::vector<uint32_t>{WM_PEDIDO_MOSTRAR, WM_PEDIDO_ESCONDER}));
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "zarvo_agente::pedido pedido do Suporte respondido no PC ticket=7 resposta=sim"}));

    // The channel consumed the answer; a later "Recusar" writes nothing.
    std::filesystem::remove(arquivos.caminho_resposta());
    // Ticket 7 is already answered, so this answer reports success but writes no file and logs
    // nothing.
    ASSERT_TRUE(pedido::responder_em(&arquivos, 7, false));
    EXPECT_FALSE(std::filesystem::exists(arquivos.caminho_resposta()));
    EXPECT_EQ(linhas.size(), 1u);

    // The record still carries the answered ticket: never published again.
    pedido::passo(arquivos, aos(2s), Monotonico::now(), false);
    // The record still waits on ticket 7, but with TICKET_RESPONDIDO at 7 decidir withdraws it;
    // with nothing shown there is no post.
    EXPECT_EQ(TICKET_MOSTRADO.load(), 0u);
    EXPECT_EQ(espiao.recebidas.size(), 2u);
}

TEST_F(Pedido, RespostaSemPastaNaoMarcaNada) {
    // Without a folder nothing is written and ticket 7 stays unanswered.
    const auto r = pedido::responder_em(nullptr, 7, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro().texto(), "pedido sem pasta");
    EXPECT_EQ(TICKET_RESPONDIDO.load(), 0u);
}

TEST_F(Pedido, EscritaQueFalhaAindaContaComoRespondida) {
    // A folder that does not exist makes writing the answer file fail, and the error carries the
    // system's text.
    const Arquivos sem_pasta(pasta / "nao-existe");
    TICKET_MOSTRADO = 7;
    PEDIDO_ATUAL.pedido = PedidoPendente{"ana", {}, Monotonico::now() + 30s, 7};
    const auto r = pedido::responder_em(&sem_pasta, 7, true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.erro().texto().find("No such file or directory"), std::string::npos) << r.erro().texto();
    // The ticket counts as answered although nothing was written, while the shown ticket, the
    // pending request and the window are left as they were.
    EXPECT_EQ(TICKET_RESPONDIDO.load(), 7u);
    EXPECT_EQ(TICKET_MOSTRADO.load(), 7u);
    EXPECT_TRUE(atual());
    EXPECT_TRUE(espiao.recebidas.empty());
    // A second press does nothing, not even a second failing write.
    EXPECT_TRUE(pedido::responder_em(&sem_pasta, 7, false));
}

TEST_F(Pedido, ResponderNaoRetiraUmPedidoMaisNovo) {
    TICKET_MOSTRADO = 8;
    PEDIDO_ATUAL.pedido = PedidoPendente{"bia", {}, Monotonico::now() + 30s, 8};
    // Answering 7 writes its answer but leaves the shown ticket 8 and its pending request alone:
    // only the request of the answered ticket is withdrawn.
    ASSERT_TRUE(pedido::responder_em(&arquivos, 7, true));
    EXPECT_EQ(teste::ler(arquivos.caminho_resposta()), "7 sim");
    EXPECT_EQ(TICKET_MOSTRADO.load(), 8u);
    ASSERT_TRUE(atual());
    EXPECT_EQ(atual()->ticket, 8u);
    EXPECT_TRUE(espiao.recebidas.empty());

    // The watcher published 8 between the exchange of the shown ticket and the lock.
    TICKET_MOSTRADO = 9;
    // The shown ticket 9 matches, but the pending request found under the lock is still 8, so
    // nothing is withdrawn and no hide is posted.
    ASSERT_TRUE(pedido::responder_em(&arquivos, 9, false));
    EXPECT_EQ(atual()->ticket, 8u);
    EXPECT_TRUE(espiao.recebidas.empty());
}

TEST_F(Pedido, OVigiaPublicaEmSuaThreadEParaQuandoPedido) {
    auto pasta_vigia = std::make_shared<const Arquivos>(pasta.caminho());
    Opcoes mouse;
    mouse.mouse = true;
    auto s = pedido_aguardando(41, mouse);
    // A start of now puts the record inside its 60 s when the watcher reads it.
    s.inicio = agora_rfc3339();
    ASSERT_TRUE(pasta_vigia->gravar_sessao(s));
    // The second argument says the input lock is available, which is what adds the mouse label.
    ASSERT_TRUE(pedido::vigiar(pasta_vigia, true));
    EXPECT_EQ(pedido::arquivos_pedido(), pasta_vigia);
    // Polls for up to 10 s, because publication happens on the watcher's thread.
    teste::esperar_que([] { return TICKET_MOSTRADO.load() == 41; }, 10s);
    ASSERT_EQ(TICKET_MOSTRADO.load(), 41u);
    // The value handed in decides the labels.
    EXPECT_EQ(atual()->rotulos, (std::vector<std::string>{"mouse bloqueado"}));
    // responder takes no folder; it writes into the one handed to vigiar.
    ASSERT_TRUE(pedido::responder(41, false));
    EXPECT_EQ(teste::ler(pasta_vigia->caminho_resposta()), "41 nao");

    // Stopped, the thread has ended: a new request stays unseen, and the folder is forgotten.
    ASSERT_TRUE(pedido::parar_vigia());
    EXPECT_FALSE(pedido::arquivos_pedido());
    ASSERT_TRUE(pasta_vigia->gravar_sessao(pedido_aguardando(42)));
    EXPECT_EQ(TICKET_MOSTRADO.load(), 0u);
    // Only show and hide were posted; quantas takes the lock because the watcher thread was
    // posting.
    EXPECT_EQ(espiao.quantas(), 2u);
}

// The guard of the consent window against the remote side's injected presses: an end alone
// does not lift it, only the loop's mark of the ends it saw before its round trip; a screen
// that started meanwhile keeps it on.
TEST(GuardaTelaRemota, SoOLacoDesligaEUmaTelaNovaOMantem) {
    Espiao laco;
    // encerrar posts its end message to LACO_JANELAS, here a spy that is reset at the end of the
    // test.
    LACO_JANELAS = &laco;
    GuardaTelaRemota g;
    EXPECT_FALSE(g.ativa());
    g.iniciar();
    EXPECT_TRUE(g.ativa());
    EXPECT_FALSE(g.pendente());
    g.encerrar();
    EXPECT_TRUE(g.ativa());
    EXPECT_TRUE(g.pendente());
    EXPECT_EQ(laco.recebidas, std::vector<uint32_t>{WM_TELA_REMOTA_FIM});

    const uint64_t vistos = g.encerradas();  // read by the loop before its round trip
    g.iniciar();                             // the next connection's screen goes live
    // Handling the ends up to the earlier mark clears the pending flag, but the screen started
    // after that mark keeps the guard active.
    g.tratadas_ate(vistos);
    EXPECT_FALSE(g.pendente());
    EXPECT_TRUE(g.ativa());

    g.encerrar();
    // A mark that covers every end so far lifts the guard.
    g.tratadas_ate(g.encerradas());
    EXPECT_FALSE(g.ativa());
    g.tratadas_ate(vistos);  // a late, older mark changes nothing
    EXPECT_FALSE(g.ativa());
    EXPECT_FALSE(g.pendente());
    LACO_JANELAS = nullptr;
}
