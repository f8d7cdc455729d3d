// The notice window on X11 and the message loop of the main thread that serves it and
// the consent window; also the X11 pieces both windows share (popup windows, pointer
// input, drawing with cairo and pango).
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aviso.hpp"
#include "erro.hpp"

typedef struct _PangoFontDescription PangoFontDescription;

namespace zarvo::x11 {

// What the loop and both windows share; main thread only.
struct Contexto {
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

    Ret area_de_trabalho() const;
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

struct LiberarFonte {
    void operator()(PangoFontDescription* f) const;
};
using Fonte = std::unique_ptr<PangoFontDescription, LiberarFonte>;
// The faces of the windows, with DejaVu Sans where Segoe UI is missing.
Fonte criar_fonte(int pixels, int peso);

struct Formato {
    bool centro_h = false;
    bool centro_v = false;
    bool quebrar = false;  // word wrap inside the rectangle (else one line, ellipsis at the end)
};
void escrever_texto(cairo_t* cr, const std::string& texto, const PangoFontDescription* fonte, Cor cor, Ret r,
                    Formato f);
void caminho_arredondado(cairo_t* cr, double x, double y, double w, double h, double raio);
void cor_cairo(cairo_t* cr, Cor c);

// An override-redirect popup, unmapped, shaped with rounded corners.
class Popup {
public:
    Popup() = default;
    Popup(Display* dpy, Window janela, GC gc) : dpy_(dpy), janela_(janela), gc_(gc) {}
    Popup(Popup&& o) noexcept : dpy_(o.dpy_), janela_(o.janela_), gc_(o.gc_) { o.dpy_ = nullptr; }
    Popup& operator=(Popup&&) = delete;
    Popup(const Popup&) = delete;
    ~Popup();
    Window janela() const { return janela_; }
    GC gc() const { return gc_; }

private:
    Display* dpy_ = nullptr;
    Window janela_ = 0;
    GC gc_ = nullptr;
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

}  // namespace zarvo::x11

namespace zarvo::aviso_x11 {

// Creates both windows on the main thread and runs their loop until the display goes:
// then "a janela do aviso fechou". Returns only with an error.
Vazio rodar_janela(std::shared_ptr<Encerravel> estado);

// The watcher for the data folder `pasta` and both windows, for a program that hosts
// the suporte question: returns like rodar_janela.
Vazio rodar_pasta(const std::filesystem::path& pasta, std::shared_ptr<Encerravel> estado);

}  // namespace zarvo::aviso_x11
