/*
 * The consent window for a support request: one shaped popup showing the texts of PEDIDO_ATUAL, a
 * dot and two buttons. The loop feeds it X events, posted messages, timer ticks and paint turns.
 * Each input goes through a pedido function that updates estado_ and returns an Efeito, which
 * aplicar turns into hiding, raising or a repaint; a chosen button is written through
 * pedido::responder. PEDIDO_ATUAL is read only under its lock, and the lock is released before any
 * drawing.
 */
#include "pedido_x11.hpp"

#include <X11/Xlib.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "diario.hpp"
#include "pedido.hpp"

namespace zarvo::pedido_x11 {

namespace {

using namespace zarvo::x11;

constexpr const char* ALVO = "zarvo_agente::pedido_x11";

class JanelaPedido final : public JanelaX {
public:
    // The fonts are built from l_, which is declared before them and so initialised first.
    JanelaPedido(Contexto& c, std::unique_ptr<Popup> p)
        : c_(c),
          p_(std::move(p)),
          l_(pedido::layout(c.escala)),
          titulo_(criar_fonte(l_.fonte_titulo, 600)),
          detalhe_(criar_fonte(l_.fonte_detalhe, 400)),
          botao_(criar_fonte(l_.fonte_botao, 600)) {}

    Window janela() const override { return p_->janela(); }

    void evento(XEvent& ev) override {
        if (ev.type == Expose && ev.xexpose.window == janela()) {
            sujo_ = true;
            return;
        }
        const auto e = traduzir(c_, ev, janela());
        if (!e) return;
        // While the remote side sees the screen, its injected presses must not answer.
        if ((e->tipo == Entrada::Tipo::Apertar || e->tipo == Entrada::Tipo::Soltar) && TELA_REMOTA_ATIVA.load() &&
            (e->de_xtest || !e->xtest_conhecido)) {
            return;
        }
        pedido::Efeito f;
        switch (e->tipo) {
            case Entrada::Tipo::Mover:
                // The window follows the pointer from the press point; x_ and y_ change only on
                // release, and the cursor is not updated mid-drag.
                if (estado_.arrastando) {
                    XMoveWindow(c_.dpy, janela(), x_ + e->x_raiz - arrasto_x_, y_ + e->y_raiz - arrasto_y_);
                    return;
                }
                f = pedido::ao_mover(estado_, l_, e->x, e->y);
                // Hand cursor while over a button, arrow elsewhere.
                XDefineCursor(c_.dpy, janela(), estado_.sobre != pedido::NENHUM ? c_.mao : c_.seta);
                break;
            case Entrada::Tipo::Sair: f = pedido::ao_sair(estado_); break;
            case Entrada::Tipo::Apertar:
                // The ticket on screen now (0 without a request) goes with the press, so an answer
                // refers to the request the user saw.
                f = pedido::ao_apertar(estado_, l_, e->x, e->y, ticket_na_tela());
                if (f.iniciar_arrasto) arrasto_x_ = e->x_raiz, arrasto_y_ = e->y_raiz;
                break;
            case Entrada::Tipo::Soltar:
                // The drag's offset is added while estado_.arrastando still holds, before
                // ao_soltar handles the release.
                if (estado_.arrastando) x_ += e->x_raiz - arrasto_x_, y_ += e->y_raiz - arrasto_y_;
                f = pedido::ao_soltar(estado_, l_, e->x, e->y, ticket_na_tela());
                break;
        }
        // The effect is applied first, so hiding or repainting happens even when writing the
        // answer fails; that failure is only logged.
        aplicar(f);
        if (f.responder) {
            if (auto r = pedido::responder(f.responder->first, f.responder->second); !r) {
                diario::aviso(ALVO, "gravando a resposta do pedido: " + r.erro().texto());
            }
        }
    }

    void mensagem(uint32_t m) override {
        if (m == WM_PEDIDO_MOSTRAR) {
            // Each showing places the window afresh in the work area read from the server, so an
            // earlier drag's position is dropped.
            const auto [x, y] = pedido::posicao(c_.area_de_trabalho(), l_);
            x_ = x, y_ = y;
            XMoveResizeWindow(c_.dpy, janela(), x, y, static_cast<unsigned>(l_.largura),
                              static_cast<unsigned>(l_.altura));
            XDefineCursor(c_.dpy, janela(), c_.seta);
            XMapRaised(c_.dpy, janela());
            // The timer starts with the showing; aplicar clears it again on hiding.
            proximo_ = Monotonico::now() + pedido::PERIODO_TIMER;
            aplicar(pedido::ao_mostrar(estado_));
        } else if (m == WM_PEDIDO_ESCONDER) {
            aplicar(pedido::ao_esconder(estado_));
        }
    }

    std::optional<Monotonico::time_point> proximo_timer() const override { return proximo_; }

    void timer(Monotonico::time_point agora) override {
        // Fires at most once per period, with the next tick counted from now so missed ticks are
        // not queued.
        if (!proximo_ || agora < *proximo_) return;
        proximo_ = agora + pedido::PERIODO_TIMER;
        std::optional<std::chrono::nanoseconds> restante;
        {
            std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
            // The time left until the request's deadline, negative once it has passed; no request
            // gives no value.
            if (PEDIDO_ATUAL.pedido) restante = PEDIDO_ATUAL.pedido->prazo - agora;
        }
        aplicar(pedido::ao_timer(estado_, restante));
    }

    void atualizar() override {
        // Paints only when something marked it dirty and the window is visible.
        if (!sujo_ || !estado_.visivel) return;
        sujo_ = false;
        pedido::Textos t;
        {
            std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
            // The texts are built under the lock and drawn after it is released.
            t = pedido::textos(PEDIDO_ATUAL.pedido ? &*PEDIDO_ATUAL.pedido : nullptr, Monotonico::now());
        }
        pintar(c_, *p_, l_.largura, l_.altura, [&](cairo_t* cr) { desenhar(cr, t); });
    }

private:
    uint32_t ticket_na_tela() {
        std::lock_guard<std::mutex> g(PEDIDO_ATUAL.trava);
        return PEDIDO_ATUAL.pedido ? PEDIDO_ATUAL.pedido->ticket : 0;
    }

    void desenhar(cairo_t* cr, const pedido::Textos& t) {
        cor_cairo(cr, pedido::cores::FUNDO);
        cairo_paint(cr);
        cairo_set_line_width(cr, 1);
        // Offsetting by 0.5 and shrinking by 1 keeps the 1-pixel stroke on pixel centres inside
        // the window; radius canto/2 matches the e x e corner ellipse of the window shape.
        caminho_arredondado(cr, 0.5, 0.5, l_.largura - 1, l_.altura - 1, l_.canto / 2.0);
        cor_cairo(cr, pedido::cores::CONTORNO);
        cairo_stroke(cr);

        const Ret& p = l_.ponto;
        cor_cairo(cr, estado_.aceso ? pedido::cores::PONTO_ACESO : pedido::cores::PONTO_APAGADO);
        // Centre and radius come from the dot's box: ponto_d=8 gives a 9-pixel box, centre at
        // esquerda+4 and topo+4, radius 4.
        cairo_arc(cr, p.esquerda + (p.largura() - 1) / 2.0, p.topo + (p.altura() - 1) / 2.0, (p.largura() - 1) / 2.0, 0,
                  2 * M_PI);
        cairo_fill(cr);

        escrever_texto(cr, t.linha[0], titulo_.get(), pedido::cores::LINHA[0], l_.linha[0], {.quebrar = true});
        escrever_texto(cr, t.linha[1], detalhe_.get(), pedido::cores::LINHA[1], l_.linha[1], {});
        escrever_texto(cr, t.linha[2], detalhe_.get(), pedido::cores::LINHA[2], l_.linha[2], {});

        for (uint8_t i = 0; i < 2; ++i) {
            const Ret& b = l_.botao[i];
            caminho_arredondado(cr, b.esquerda + 0.5, b.topo + 0.5, b.largura() - 1, b.altura() - 1, l_.raio_botao);
            // Fill and outline depend on which button is hovered and which is pressed.
            cor_cairo(cr, pedido::preenchimento(i, estado_.sobre, estado_.apertado));
            cairo_fill_preserve(cr);
            cor_cairo(cr, pedido::contorno(i, estado_.sobre, estado_.apertado));
            cairo_stroke(cr);
            escrever_texto(cr, pedido::ROTULO_BOTAO[i], botao_.get(), pedido::cores::TEXTO_BOTAO[i], b,
                           {.centro_h = true, .centro_v = true});
        }
    }

    void aplicar(const pedido::Efeito& f) {
        if (f.esconder) {
            // Dropping the deadline makes proximo_timer report none, so a hidden window gets no
            // ticks.
            proximo_.reset();
            XUnmapWindow(c_.dpy, janela());
        }
        if (f.levantar) XRaiseWindow(c_.dpy, janela());
        if (f.redesenhar) sujo_ = true;
    }

    Contexto& c_;
    std::unique_ptr<Popup> p_;
    pedido::Layout l_;
    Fonte titulo_, detalhe_, botao_;
    pedido::EstadoJanela estado_;
    std::optional<Monotonico::time_point> proximo_;
    bool sujo_ = false;
    int x_ = 0, y_ = 0, arrasto_x_ = 0, arrasto_y_ = 0;
};

}  // namespace

Resultado<std::unique_ptr<JanelaX>> criar_janela(Contexto& c) {
    // The layout is needed here for the window's size; the constructor derives the same one from
    // the same scale.
    const auto l = pedido::layout(c.escala);
    auto p = criar_popup(c, l.largura, l.altura, l.canto, pedido::TITULO, "ZarvoPedidoSuporte");
    if (!p) return std::move(p).erro();
    // On success the window owns the Popup and stays unmapped until WM_PEDIDO_MOSTRAR arrives.
    return std::unique_ptr<JanelaX>(std::make_unique<JanelaPedido>(c, std::move(p).valor()));
}

}  // namespace zarvo::pedido_x11
