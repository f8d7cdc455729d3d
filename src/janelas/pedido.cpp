/*
 * Watches the session record for a suporte request waiting for consent, publishes it to the
 * consent window, and writes the user's answer; it also holds the window's layout, texts and input
 * reactions apart from any display. vigiar keeps the folder and starts a detached thread that runs
 * passo every PERIODO. passo reads the record and decidir chooses to do nothing, withdraw or
 * publish; publishing and withdrawing change PEDIDO_ATUAL under its lock, then post to
 * JANELA_PEDIDO. TICKET_MOSTRADO and TICKET_RESPONDIDO carry the shown and answered tickets
 * between threads, with 0 meaning none. The ao_* functions change EstadoJanela and return an
 * Efeito that the platform layer carries out.
 */
#include "pedido.hpp"

#include <pthread.h>

#include <condition_variable>
#include <thread>

#include "arquivo.hpp"
#include "diario.hpp"

namespace zarvo {

PedidoAtual PEDIDO_ATUAL;
std::atomic<uint32_t> TICKET_MOSTRADO{0};
std::atomic<uint32_t> TICKET_RESPONDIDO{0};
std::atomic<Destinatario*> JANELA_PEDIDO{nullptr};

namespace pedido {

namespace {

// Guards arquivos_guardados, which vigiar sets and the answering thread reads.
std::mutex trava_arquivos;
std::shared_ptr<const Arquivos> arquivos_guardados;

constexpr const char* ALVO = "zarvo_agente::pedido";

// The watcher threads' stop, which only tests ask for, and how many still run.
struct Vigia {
    std::mutex mutex;
    std::condition_variable mudou;
    bool parar = false;
    int rodando = 0;
};

// Never destroyed: a watcher may still run while the process exits.
Vigia& vigia() {
    static Vigia* v = new Vigia;
    return *v;
}

}  // namespace

std::shared_ptr<const Arquivos> arquivos_pedido() {
    // The copy keeps the folder alive for the caller even if parar_vigia forgets it meanwhile.
    std::lock_guard<std::mutex> g(trava_arquivos);
    return arquivos_guardados;
}

Decisao decidir(const std::optional<Sessao>& registro, uint32_t mostrado, uint32_t respondido,
                Instante agora) {
    using A = Decisao::Acao;
    // No record, another mode, or a state other than AGUARDANDO all withdraw the request.
    if (!registro || registro->modo != Modo::suporte || registro->estado != EstadoSessao::AGUARDANDO) {
        return {A::Retirar};
    }
    // The ticket already on screen is left alone, so the window keeps the deadline it was given.
    if (mostrado != 0 && mostrado == registro->ticket) return {A::Nada};
    // An answered ticket is withdrawn even while the record still shows it waiting.
    if (respondido != 0 && respondido == registro->ticket) return {A::Retirar};
    // Saturated, so that a start in any year RFC 3339 can write keeps its order.
    std::chrono::nanoseconds idade{0};
    const Momento agora_m = momento_de(agora);
    // A start that cannot be read or lies in the future leaves the age at 0, giving the request
    // the full VALIDADE.
    if (const auto inicio = ler_rfc3339(registro->inicio); inicio && *inicio <= agora_m) {
        idade = intervalo(*inicio, agora_m);
    }
    if (idade >= VALIDADE) return {A::Retirar};
    const auto restante = std::chrono::nanoseconds(VALIDADE) - idade;
    // With VALIDADE 60 s: started 59.6 s ago leaves 400 ms, at most MINIMO_RESTANTE, so Retirar;
    // started 30 s ago gives Publicar with 30 s left.
    if (restante <= MINIMO_RESTANTE) return {A::Retirar};
    return {A::Publicar, restante};
}

void retirar() {
    // With nothing shown there is nothing to clear and no message is posted.
    if (TICKET_MOSTRADO.load() == 0) return;
    TICKET_MOSTRADO.exchange(0);
    {
        std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
        // Cleared under the lock before posting, so the window finds no request when it handles
        // the message.
        PEDIDO_ATUAL.pedido.reset();
    }
    postar(JANELA_PEDIDO, WM_PEDIDO_ESCONDER);
}

void passo(const Arquivos& arquivos, Instante agora, Monotonico::time_point agora_mono,
           bool trava_disponivel) {
    const auto registro = arquivos.ler_sessao();
    const auto d = decidir(registro, TICKET_MOSTRADO.load(), TICKET_RESPONDIDO.load(), agora);
    switch (d.acao) {
        case Decisao::Acao::Nada: return;
        case Decisao::Acao::Retirar: retirar(); return;
        case Decisao::Acao::Publicar: break;
    }
    // Marked as shown first, so the next pass returns Nada for this ticket. The deadline turns the
    // wall-clock time left into a point on the monotonic clock, so the countdown does not jump
    // with clock changes.
    TICKET_MOSTRADO.exchange(registro->ticket);
    PedidoPendente p{registro->operador, sessao::rotulos_pedido(*registro, trava_disponivel),
                     agora_mono + std::chrono::duration_cast<Monotonico::duration>(d.restante), registro->ticket};
    {
        std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
        PEDIDO_ATUAL.pedido = std::move(p);
    }
    postar(JANELA_PEDIDO, WM_PEDIDO_MOSTRAR);
}

void vigiar_sessao(std::shared_ptr<const Arquivos> arquivos, bool trava_disponivel) {
    Vigia& v = vigia();
    std::unique_lock<std::mutex> g(v.mutex);
    // The lock is dropped around passo so parar_vigia can set parar meanwhile; the wait wakes
    // early once parar is set.
    while (!v.parar) {
        g.unlock();
        passo(*arquivos, std::chrono::system_clock::now(), Monotonico::now(), trava_disponivel);
        g.lock();
        v.mudou.wait_for(g, PERIODO, [&] { return v.parar; });
    }
}

Vazio vigiar(std::shared_ptr<const Arquivos> arquivos, bool trava_disponivel) {
    {
        std::lock_guard<std::mutex> g(trava_arquivos);
        // Only the first folder is kept: every answer goes there, even if a later vigiar starts a
        // thread on another.
        if (!arquivos_guardados) arquivos_guardados = arquivos;
    }
    Vigia& v = vigia();
    {
        std::lock_guard<std::mutex> g(v.mutex);
        // Counted before the thread exists, so a parar_vigia right after this call still waits for
        // it; undone if the thread cannot start.
        ++v.rodando;
    }
    try {
        std::thread t([a = std::move(arquivos), trava_disponivel]() mutable {
            vigiar_sessao(std::move(a), trava_disponivel);
            Vigia& v = vigia();
            std::lock_guard<std::mutex> g(v.mutex);
            --v.rodando;
            // Wakes parar_vigia so that it checks rodando again.
            v.mudou.notify_all();
        });
        (void)pthread_setname_np(t.native_handle(), "pedido");
        t.detach();
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> g(v.mutex);
        --v.rodando;
        // std::thread reports a failure to start with std::system_error.
        return Erro::do_sistema(e.code().value()).contexto("thread do pedido");
    }
    return {};
}

bool parar_vigia(std::chrono::milliseconds prazo) {
    Vigia& v = vigia();
    bool parados = false;
    {
        std::unique_lock<std::mutex> g(v.mutex);
        v.parar = true;
        v.mudou.notify_all();
        // parar is cleared only once every thread has ended, so the next vigiar's thread runs. On
        // timeout it stays set, and the remaining threads still stop.
        parados = v.mudou.wait_for(g, prazo, [&] { return v.rodando == 0; });
        if (parados) v.parar = false;
    }
    if (parados) {
        std::lock_guard<std::mutex> g(trava_arquivos);
        // The folder is forgotten only when no watcher is left to use it.
        arquivos_guardados.reset();
    }
    return parados;
}

Vazio responder(uint32_t ticket, bool permitir) {
    const auto arquivos = arquivos_pedido();
    return responder_em(arquivos.get(), ticket, permitir);
}

Vazio responder_em(const Arquivos* arquivos, uint32_t ticket, bool permitir) {
    if (!arquivos) return Erro("pedido sem pasta");
    // The ticket is marked answered before the write, so a second answer for the same ticket
    // returns success without writing.
    if (TICKET_RESPONDIDO.exchange(ticket) == ticket) return {};
    const std::string resposta = permitir ? "sim" : "nao";
    // The file holds the ticket and the answer, e.g. "42 sim" or "42 nao".
    if (auto r = arquivo::gravar_atomico(arquivos->caminho_resposta(), std::to_string(ticket) + " " + resposta); !r) {
        return r;
    }
    diario::info(ALVO, "pedido do Suporte respondido no PC",
                 {{"ticket", std::to_string(ticket)}, {"resposta", resposta}});
    // Only this ticket's request is withdrawn: a newer one published meanwhile stays.
    uint32_t esperado = ticket;
    // Clears the shown ticket only if it is still this one.
    if (TICKET_MOSTRADO.compare_exchange_strong(esperado, 0)) {
        bool retirado = false;
        {
            std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
            // The watcher may have published a newer one since the exchange.
            if (PEDIDO_ATUAL.pedido && PEDIDO_ATUAL.pedido->ticket == ticket) {
                PEDIDO_ATUAL.pedido.reset();
                retirado = true;
            }
        }
        if (retirado) postar(JANELA_PEDIDO, WM_PEDIDO_ESCONDER);
    }
    return {};
}

// --- The consent window, portable part ---

Layout layout(float s) {
    const Escala L{s};
    Layout l{medidas_popup(s, {.largura = 440, .altura = 168, .canto = 14, .margem = 18, .ponto_d = 10,
                               .raio_botao = 8, .fonte_titulo = 15, .fonte_detalhe = 12, .fonte_botao = 13})};
    const int m = l.margem, d = l.ponto_d, W = l.largura, H = l.altura;
    l.ponto = ponto_popup(l, m + L(5));
    // Each band is offset from the top margin: title 0–44, detail 48–66, countdown 68–86, each
    // passed through L before use. Text starts past the dot at m + 2d and ends at the right
    // margin.
    const int faixas[3][2] = {{0, 44}, {48, 66}, {68, 86}};
    for (int i = 0; i < 3; ++i) l.linha[i] = Ret{m + 2 * d, m + L(faixas[i][0]), W - m, m + L(faixas[i][1])};
    const int bw = L(110), bh = L(32);
    // Permitir sits in the bottom-right corner inside the margin; Recusar ends d to its left, with
    // the same size.
    l.botao[1] = Ret{W - m - bw, H - m - bh, W - m, H - m};
    l.botao[0] = Ret{W - m - d - 2 * bw, H - m - bh, W - m - d - bw, H - m};
    return l;
}

uint8_t botao_em(const Layout& l, int x, int y) {
    // Only the two buttons are tested; any other point gives NENHUM (2).
    for (uint8_t i = 0; i < 2; ++i) {
        if (l.botao[i].contem(x, y)) return i;
    }
    return NENHUM;
}

int64_t segundos_contagem(Monotonico::time_point prazo, Monotonico::time_point agora) {
    if (prazo <= agora) return 0;
    const auto falta = std::chrono::duration_cast<std::chrono::nanoseconds>(prazo - agora).count();
    constexpr int64_t NS = 1'000'000'000;
    // Rounds up: 1.2 s left shows 2, exactly 2 s shows 2.
    return falta / NS + (falta % NS != 0 ? 1 : 0);
}

Textos textos(const PedidoPendente* p, Monotonico::time_point agora) {
    Textos t;
    if (!p) return t;
    t.linha[0] = p->operador + " quer acessar este computador (modo Suporte)";
    // Remote input is always injected, so without labels the operator still gets the keyboard
    // and the mouse: the line says so.
    if (p->rotulos.empty()) {
        t.linha[1] = "Vai ver a tela e usar teclado e mouse.";
    } else {
        std::string junto;
        for (const auto& r : p->rotulos) junto += (junto.empty() ? "" : ", ") + r;
        t.linha[1] = "Vai valer: " + junto + ".";
    }
    const int64_t s = segundos_contagem(p->prazo, agora);
    // Minutes and zero-padded seconds: 65 s gives "1:05".
    const std::string seg = std::to_string(s % 60);
    t.linha[2] = "Sem resposta em " + std::to_string(s / 60) + ":" + (seg.size() < 2 ? "0" : "") + seg +
                 ", o acesso é recusado.";
    return t;
}

Cor preenchimento(uint8_t i, uint8_t sobre, uint8_t apertado) {
    if (i > 1) return cores::FUNDO;
    // The held state is tested first, so it wins over hover; any index past the buttons gets the
    // background.
    return cores::PREENCHIMENTO[i][apertado == i ? 2 : sobre == i ? 1 : 0];
}

Cor contorno(uint8_t i, uint8_t sobre, uint8_t apertado) {
    // Recusar keeps a fixed outline; Permitir's outline is its fill, so it shows no separate
    // border.
    return i == 0 ? cores::CONTORNO_RECUSAR : preenchimento(i, sobre, apertado);
}

Efeito ao_mover(EstadoJanela& e, const Layout& l, int x, int y) {
    const uint8_t agora = botao_em(l, x, y);
    Efeito f;
    // A redraw is asked only when the button under the pointer changes.
    if (agora != e.sobre) {
        e.sobre = agora;
        f.redesenhar = true;
    }
    return f;
}

Efeito ao_sair(EstadoJanela& e) {
    e.sobre = NENHUM;
    return Efeito{.redesenhar = true};
}

Efeito ao_apertar(EstadoJanela& e, const Layout& l, int x, int y, uint32_t ticket_na_tela) {
    const uint8_t b = botao_em(l, x, y);
    if (b == NENHUM) {
        // A press outside both buttons starts dragging the window and leaves the button state
        // alone.
        e.arrastando = true;
        return Efeito{.iniciar_arrasto = true};
    }
    e.apertado = b;
    // The ticket on screen is remembered so that a release after the request changed does not
    // answer the new one.
    e.ticket_apertado = ticket_na_tela;
    return Efeito{.redesenhar = true};
}

Efeito ao_soltar(EstadoJanela& e, const Layout& l, int x, int y, uint32_t ticket_na_tela) {
    const uint8_t era = e.apertado;
    const uint32_t ticket = e.ticket_apertado;
    e.apertado = NENHUM;
    e.ticket_apertado = 0;
    e.arrastando = false;
    Efeito f{.redesenhar = true};
    // Answers only the request that was on screen when the button went down.
    if (era != NENHUM && botao_em(l, x, y) == era && ticket_na_tela != 0 && ticket_na_tela == ticket) {
        f.responder = std::make_pair(ticket, era == 1);
    }
    return f;
}

Efeito ao_timer(EstadoJanela& e, std::optional<std::chrono::nanoseconds> restante) {
    // The dot blinks on each tick; with no request, or its deadline passed, the window hides
    // instead.
    e.aceso = !e.aceso;
    if (!restante || restante->count() <= 0) return ao_esconder(e);
    return Efeito{.redesenhar = true, .levantar = true};
}

Efeito ao_mostrar(EstadoJanela& e) {
    e.aceso = true;
    // Every hover, press and drag left from an earlier showing is cleared, so none of it can
    // answer the new request.
    e.sobre = NENHUM;
    e.apertado = NENHUM;
    e.ticket_apertado = 0;
    e.arrastando = false;
    e.visivel = true;
    return Efeito{.redesenhar = true, .levantar = true};
}

Efeito ao_esconder(EstadoJanela& e) {
    e.visivel = false;
    e.arrastando = false;
    return Efeito{.esconder = true};
}

std::pair<int, int> posicao(const Ret& area, const Layout& l) {
    // Integer division; a window larger than the area gets a position before the area's edge.
    return {area.esquerda + (area.largura() - l.largura) / 2, area.topo + (area.altura() - l.altura) / 3};
}

}  // namespace pedido
}  // namespace zarvo
