// What both popup windows share apart from any display: the clock of their timers,
// rectangles, colours, the lengths every popup has at a scale, the rounded shape and the
// work area they are placed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace zarvo {

using Monotonico = std::chrono::steady_clock;

// A window rectangle in client pixels, right and bottom exclusive.
struct Ret {
    int esquerda = 0;
    int topo = 0;
    int direita = 0;
    int baixo = 0;
    int largura() const { return direita - esquerda; }
    int altura() const { return baixo - topo; }
    bool contem(int x, int y) const { return esquerda <= x && x < direita && topo <= y && y < baixo; }
    bool operator==(const Ret&) const = default;
};

// Half away from zero to a signed 32-bit integer, saturating; not a number gives 0.
int32_t arredondar(double v);

// The strips of a rectangle of w x h with corners cut as ellipses of e x e, row by row
// merged into bands, for a window shape.
std::vector<Ret> forma_arredondada(int w, int h, int e);

// An RGB colour.
struct Cor {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Cor&) const = default;
};

// Lengths at a scale: each is round(n x s) by itself; sums and differences are made of
// rounded values.
struct Escala {
    float s = 1.0f;
    int32_t operator()(double n) const { return arredondar(n * s); }
};

// The lengths every popup has, at its scale; a window's layout adds its own rectangles.
struct MedidasPopup {
    float escala = 1.0f;
    int largura = 0, altura = 0;
    int canto = 0;  // corner ellipse of the window shape
    int margem = 0;
    int ponto_d = 0;
    Ret ponto;
    int raio_botao = 0;
    int fonte_titulo = 0, fonte_detalhe = 0, fonte_botao = 0;  // pixel heights
};
// The same lengths at scale 1; the dot's top is each window's own.
struct UnidadesPopup {
    double largura = 0, altura = 0, canto = 0, margem = 0, ponto_d = 0, raio_botao = 0;
    double fonte_titulo = 0, fonte_detalhe = 0, fonte_botao = 0;
};
// The lengths at scale `escala`, all but the dot.
MedidasPopup medidas_popup(float escala, const UnidadesPopup& n);
// The dot's box: ponto_d + 1 each way, at the left margin, with its top at `topo`.
Ret ponto_popup(const MedidasPopup& m, int topo);

// The work area on the agent's monitor: the part of it inside _NET_WORKAREA's first entry
// (what the panels leave free), else the whole monitor.
Ret area_de_trabalho(const std::vector<long>& net_workarea, const Ret& monitor);

}  // namespace zarvo
