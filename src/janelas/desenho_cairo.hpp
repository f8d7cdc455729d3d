// The drawing both popup windows share, with cairo and pango: their faces, texts in a
// rectangle, rounded outlines, the status dot and the buttons.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "popup.hpp"

typedef struct _PangoFontDescription PangoFontDescription;

namespace zarvo::desenho {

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

// The filled status dot inside `r`.
void desenhar_ponto(cairo_t* cr, const Ret& r, Cor cor);
// A rounded button with its outline and its centred label.
void desenhar_botao(cairo_t* cr, const Ret& b, double raio, Cor fundo, Cor contorno, const char* rotulo,
                    const PangoFontDescription* fonte, Cor cor_texto);

}  // namespace zarvo::desenho
