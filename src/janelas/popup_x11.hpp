// The X11 side both popup windows share: the loop's context, pointer input as the windows
// see it, override-redirect popups shaped with rounded corners, double-buffered painting,
// and the base of both windows.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conexao_x11.hpp"
#include "desenho_cairo.hpp"
#include "erro.hpp"
#include "popup.hpp"

namespace zarvo::popup_x11 {

using desenho::Fonte;
using desenho::criar_fonte;

// What the loop and both windows share; main thread only.
struct Contexto {
    const x11::Conexao* conexao = nullptr;
    Display* dpy = nullptr;
    int tela = 0;
    Window raiz = 0;
    Visual* visual = nullptr;
    int profundidade = 0;
    Colormap mapa = 0;
    float escala = 1.0f;
    int xi_opcode = -1;  // -1: no XInput2, core pointer events
    std::vector<int> dispositivos_xtest;
    Cursor seta = 0, mao = 0;
    int randr_evento = -1;  // RandR's first event code; -1 without RandR
    Atom net_workarea = None;  // set once the loop follows the work area
    // The work area as last read, and how often it has changed since the loop began: a
    // shown window that saw an older count goes back to its place.
    Ret area;
    uint64_t mudancas_area = 0;

    // The work area of the agent's monitor, read afresh from the server.
    Ret area_de_trabalho() const;
    // Reads it into `area`, and counts a change when it moved or changed size. `sondar`
    // as x11::monitor_principal.
    const Ret& ler_area(bool sondar = false);
    // From now on the changes of the screen, of the monitors and of the root's
    // _NET_WORKAREA are reported to this connection; notes the work area as it stands.
    void acompanhar_monitor();
    // Called for every event the loop reads: a change of the screen, of its monitors or of
    // the work area a window manager publishes reads the work area again.
    void observar(XEvent& ev);

private:
    Ret area_no_monitor(bool sondar) const;
};

// The scale: Xft.dpi / 96 from the resource database, else 1.
float escala_do_display(Display* dpy);

// Pointer input as the windows see it.
struct Entrada {
    enum class Tipo { Apertar, Soltar, Mover, Sair };
    Tipo tipo = Tipo::Mover;
    int x = 0, y = 0;            // in the window
    int x_raiz = 0, y_raiz = 0;  // on the screen
    bool de_xtest = false;       // injected through XTest (known only with XInput2)
    bool xtest_conhecido = false;
};
// The left-button and motion events for `janela`, nothing for anything else.
std::optional<Entrada> traduzir(const Contexto& c, XEvent& ev, Window janela);

// An override-redirect popup, unmapped, shaped with rounded corners.
class Popup {
public:
    Popup(const x11::Conexao& conexao, Window janela) : conexao_(conexao), janela_(janela) {}
    Popup& operator=(Popup&&) = delete;
    Popup(const Popup&) = delete;
    ~Popup();
    Window janela() const { return janela_; }

private:
    const x11::Conexao& conexao_;
    Window janela_ = 0;
};
Resultado<std::unique_ptr<Popup>> criar_popup(Contexto& c, int w, int h, int canto, const char* titulo, const char* classe);
// Draws through an off-screen pixmap copied to the window in one go.
void pintar(Contexto& c, const Popup& p, int w, int h, const std::function<void(cairo_t*)>& desenhar);

// A window that the loop serves.
class JanelaX {
public:
    virtual ~JanelaX() = default;
    virtual Window janela() const = 0;
    virtual void evento(XEvent& ev) = 0;
    virtual void mensagem(uint32_t m) = 0;
    virtual std::optional<Monotonico::time_point> proximo_timer() const = 0;
    virtual void timer(Monotonico::time_point agora) = 0;
    // Paints when something asked for it.
    virtual void atualizar() = 0;
};

// What both popups do alike: their fonts, repaint on Expose, dragging by the body, showing,
// the timer's period and painting their texts; each window adds its layout, texts, buttons
// and reactions.
template <class Layout, class Estado, class Textos>
class JanelaPopup : public JanelaX {
public:
    JanelaPopup(Contexto& c, std::unique_ptr<Popup> p, Layout l)
        : c_(c),
          p_(std::move(p)),
          l_(std::move(l)),
          titulo_(criar_fonte(l_.fonte_titulo, 600)),
          detalhe_(criar_fonte(l_.fonte_detalhe, 400)),
          botao_(criar_fonte(l_.fonte_botao, 600)) {}

    Window janela() const final { return p_->janela(); }

    void evento(XEvent& ev) final {
        if (ev.type == Expose && ev.xexpose.window == janela()) {
            sujo_ = true;
            return;
        }
        if (const auto e = traduzir(c_, ev, janela())) entrada(*e);
    }

    std::optional<Monotonico::time_point> proximo_timer() const final { return proximo_; }

    // Follows the work area, and repaints when something asked for it: the texts are read
    // first, then drawn.
    void atualizar() final {
        seguir_area();
        if (!repintar()) return;
        const Textos t = textos_agora();
        pintar(c_, *p_, l_.largura, l_.altura, [&](cairo_t* cr) { desenhar(cr, t); });
    }

protected:
    // The texts as the record stands now, read under its lock (released before drawing).
    virtual Textos textos_agora() const = 0;
    virtual void desenhar(cairo_t* cr, const Textos& t) = 0;

    // The pointer input for this window.
    virtual void entrada(const Entrada& e) = 0;

    // While dragging, a motion moves the window and is consumed.
    bool arrastar(const Entrada& e) {
        if (!estado_.arrastando) return false;
        XMoveWindow(c_.dpy, janela(), x_ + e.x_raiz - arrasto_x_, y_ + e.y_raiz - arrasto_y_);
        return true;
    }
    void iniciar_arrasto(const Entrada& e) { arrasto_x_ = e.x_raiz, arrasto_y_ = e.y_raiz; }
    void terminar_arrasto(const Entrada& e) { x_ += e.x_raiz - arrasto_x_, y_ += e.y_raiz - arrasto_y_; }

    // Where the window belongs in the work area.
    virtual std::pair<int, int> lugar(const Ret& area) const = 0;

    // To its place in the work area as it is now, as each showing does.
    void colocar() {
        posicionar(lugar(c_.ler_area()));
        vista_ = c_.mudancas_area;
    }
    void posicionar(std::pair<int, int> pos) {
        x_ = pos.first, y_ = pos.second;
        XMoveResizeWindow(c_.dpy, janela(), x_, y_, static_cast<unsigned>(l_.largura),
                          static_cast<unsigned>(l_.altura));
    }
    void abrir(std::chrono::nanoseconds periodo) {
        XMapRaised(c_.dpy, janela());
        proximo_ = Monotonico::now() + periodo;
    }

    // True once per period, which then starts again.
    bool vencido(Monotonico::time_point agora, std::chrono::nanoseconds periodo) {
        if (!proximo_ || agora < *proximo_) return false;
        proximo_ = agora + periodo;
        return true;
    }

    template <class Efeito>
    void aplicar(const Efeito& f) {
        if (f.esconder) {
            proximo_.reset();
            XUnmapWindow(c_.dpy, janela());
        }
        if (f.levantar) XRaiseWindow(c_.dpy, janela());
        if (f.redesenhar) sujo_ = true;
    }

    Contexto& c_;
    std::unique_ptr<Popup> p_;
    Layout l_;
    Fonte titulo_, detalhe_, botao_;
    Estado estado_;

private:
    // A shown window goes back to its place once the work area has changed (the screen or
    // the monitor resized, or another monitor made primary), so it never stays out of
    // reach; one the user dragged elsewhere stays there until then. Called every turn.
    void seguir_area() {
        if (vista_ == c_.mudancas_area) return;
        vista_ = c_.mudancas_area;
        if (!estado_.visivel) return;
        posicionar(lugar(c_.area));
        XRaiseWindow(c_.dpy, janela());
    }

    // True when a repaint is due; it then counts as done.
    bool repintar() {
        if (!sujo_ || !estado_.visivel) return false;
        sujo_ = false;
        return true;
    }

    std::optional<Monotonico::time_point> proximo_;
    uint64_t vista_ = 0;  // the count of work-area changes at the last placing
    bool sujo_ = false;
    int x_ = 0, y_ = 0, arrasto_x_ = 0, arrasto_y_ = 0;
};

}  // namespace zarvo::popup_x11
