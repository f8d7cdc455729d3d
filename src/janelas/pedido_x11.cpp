/*
 * The X11 side of the consent window: JanelaPedido turns posted messages, timer ticks and input
 * events into pedido's portable reactions, applies the effects, and draws the layout. It reads
 * PEDIDO_ATUAL under its lock on each tick, text refresh and press, so the request can change
 * between a press and its release; ao_soltar catches that by ticket. criar_janela sizes the popup
 * from the layout at the context's scale and wraps it.
 */
#include "pedido_x11.hpp"

#include <X11/Xlib.h>

#include "diario.hpp"
#include "guarda_tela_remota.hpp"
#include "pedido.hpp"

namespace zarvo::pedido_x11 {

namespace {

using namespace zarvo::popup_x11;
using namespace zarvo::desenho;

constexpr const char* ALVO = "zarvo_agente::pedido_x11";

class JanelaPedido final : public JanelaPopup<pedido::Layout, pedido::EstadoJanela, pedido::Textos> {
public:
    JanelaPedido(Contexto& c, std::unique_ptr<Popup> p) : JanelaPopup(c, std::move(p), pedido::layout(c.escala)) {}

    void mensagem(uint32_t m) override {
        if (m == WM_PEDIDO_MOSTRAR) {
            // The window is placed, given the arrow cursor and its timer is opened before the
            // effects of the state reset are applied.
            colocar();
            XDefineCursor(c_.dpy, janela(), c_.seta);
            abrir(pedido::PERIODO_TIMER);
            aplicar(pedido::ao_mostrar(estado_));
        } else if (m == WM_PEDIDO_ESCONDER) {
            aplicar(pedido::ao_esconder(estado_));
        }
    }

    void timer(Monotonico::time_point agora) override {
        // Ticks that come sooner than PERIODO_TIMER are skipped.
        if (!vencido(agora, pedido::PERIODO_TIMER)) return;
        std::optional<std::chrono::nanoseconds> restante;
        {
            std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
            // Empty when no request is set, which makes ao_timer hide the window.
            if (PEDIDO_ATUAL.pedido) restante = PEDIDO_ATUAL.pedido->prazo - agora;
        }
        aplicar(pedido::ao_timer(estado_, restante));
    }

private:
    pedido::Textos textos_agora() const override {
        std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
        return pedido::textos(PEDIDO_ATUAL.pedido ? &*PEDIDO_ATUAL.pedido : nullptr, Monotonico::now());
    }

    std::pair<int, int> lugar(const Ret& area) const override { return pedido::posicao(area, l_); }

    void entrada(const Entrada& e) override {
        // While the remote side sees the screen, its injected presses must not answer.
        if ((e.tipo == Entrada::Tipo::Apertar || e.tipo == Entrada::Tipo::Soltar) && TELA_REMOTA.ativa() &&
            (e.de_xtest || !e.xtest_conhecido)) {
            return;
        }
        pedido::Efeito f;
        switch (e.tipo) {
            case Entrada::Tipo::Mover:
                // During a drag, moves go to the drag and skip hover.
                if (arrastar(e)) return;
                f = pedido::ao_mover(estado_, l_, e.x, e.y);
                XDefineCursor(c_.dpy, janela(), estado_.sobre != pedido::NENHUM ? c_.mao : c_.seta);
                break;
            case Entrada::Tipo::Sair: f = pedido::ao_sair(estado_); break;
            case Entrada::Tipo::Apertar:
                f = pedido::ao_apertar(estado_, l_, e.x, e.y, ticket_na_tela());
                if (f.iniciar_arrasto) iniciar_arrasto(e);
                break;
            case Entrada::Tipo::Soltar:
                // The drag ends before ao_soltar clears arrastando.
                if (estado_.arrastando) terminar_arrasto(e);
                f = pedido::ao_soltar(estado_, l_, e.x, e.y, ticket_na_tela());
                break;
        }
        aplicar(f);
        if (f.responder) {
            // The answer is written after the effects are applied; a failure is only logged.
            if (auto r = pedido::responder(f.responder->first, f.responder->second); !r) {
                diario::aviso(ALVO, "gravando a resposta do pedido: " + r.erro().texto());
            }
        }
    }

    uint32_t ticket_na_tela() {
        std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
        return PEDIDO_ATUAL.pedido ? PEDIDO_ATUAL.pedido->ticket : 0;
    }

    void desenhar(cairo_t* cr, const pedido::Textos& t) override {
        cor_cairo(cr, pedido::cores::FUNDO);
        cairo_paint(cr);
        cairo_set_line_width(cr, 1);
        // The outline's radius is half of canto, since canto is the corner ellipse.
        caminho_arredondado(cr, 0.5, 0.5, l_.largura - 1, l_.altura - 1, l_.canto / 2.0);
        cor_cairo(cr, pedido::cores::CONTORNO);
        cairo_stroke(cr);

        desenhar_ponto(cr, l_.ponto, estado_.aceso ? pedido::cores::PONTO_ACESO : pedido::cores::PONTO_APAGADO);

        // Only the title wraps; the other two lines stay on one line with an ellipsis.
        escrever_texto(cr, t.linha[0], titulo_.get(), pedido::cores::LINHA[0], l_.linha[0], {.quebrar = true});
        escrever_texto(cr, t.linha[1], detalhe_.get(), pedido::cores::LINHA[1], l_.linha[1], {});
        escrever_texto(cr, t.linha[2], detalhe_.get(), pedido::cores::LINHA[2], l_.linha[2], {});

        for (uint8_t i = 0; i < 2; ++i) {
            desenhar_botao(cr, l_.botao[i], l_.raio_botao, pedido::preenchimento(i, estado_.sobre, estado_.apertado),
                           pedido::contorno(i, estado_.sobre, estado_.apertado), pedido::ROTULO_BOTAO[i], botao_.get(),
                           pedido::cores::TEXTO_BOTAO[i]);
        }
    }
};

}  // namespace

Resultado<std::unique_ptr<JanelaX>> criar_janela(Contexto& c) {
    const auto l = pedido::layout(c.escala);
    auto p = criar_popup(c, l.largura, l.altura, l.canto, pedido::TITULO, "ZarvoPedidoSuporte");
    // A failure to create the popup is passed up as the error.
    if (!p) return std::move(p).erro();
    return std::unique_ptr<JanelaX>(std::make_unique<JanelaPedido>(c, std::move(p).valor()));
}

}  // namespace zarvo::pedido_x11
