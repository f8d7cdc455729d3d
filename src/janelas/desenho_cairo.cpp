/*
 * Draws the popups' pieces on a cairo context, with pango laying out the text. criar_fonte builds
 * a face owned by a Fonte, whose deleter frees it. escrever_texto lays a string out inside a
 * rectangle and paints it clipped to that rectangle. desenhar_botao joins the rounded path with a
 * centred label. Colours arrive as 0–255 components and are scaled to cairo's 0–1 range each time
 * they are set.
 */
#include "desenho_cairo.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zarvo::desenho {

void LiberarFonte::operator()(PangoFontDescription* f) const { pango_font_description_free(f); }

Fonte criar_fonte(int pixels, int peso) {
    Fonte f(pango_font_description_new());
    pango_font_description_set_family(f.get(), "Segoe UI,DejaVu Sans,sans-serif");
    pango_font_description_set_weight(f.get(), static_cast<PangoWeight>(peso));
    // Pango's absolute size is in Pango units, so pixels are multiplied by PANGO_SCALE; a size
    // below 1 is raised to 1 pixel.
    pango_font_description_set_absolute_size(f.get(), std::max(1, pixels) * PANGO_SCALE);
    return f;
}

void cor_cairo(cairo_t* cr, Cor c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void escrever_texto(cairo_t* cr, const std::string& texto, const PangoFontDescription* fonte, Cor cor, Ret r,
                    Formato f) {
    // Nothing is drawn for an empty text or an empty or inverted rectangle, which also keeps the
    // layout width from being zero or negative.
    if (texto.empty() || r.largura() <= 0 || r.altura() <= 0) return;
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr), &g_object_unref);
    pango_layout_set_font_description(layout.get(), fonte);
    pango_layout_set_text(layout.get(), texto.c_str(), static_cast<int>(texto.size()));
    pango_layout_set_width(layout.get(), r.largura() * PANGO_SCALE);
    if (f.quebrar) {
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_alignment(layout.get(), f.centro_h ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout.get(), &lw, &lh);
    // Vertical centring uses the laid-out height: a 40 px rectangle at top 10 holding a 16 px text
    // starts at 10 + 12 = 22. A taller text starts above the top and the clip cuts it.
    const int y = f.centro_v ? r.topo + (r.altura() - lh) / 2 : r.topo;
    // Save and restore keep the clip and the source colour from reaching later drawing.
    cairo_save(cr);
    cairo_rectangle(cr, r.esquerda, r.topo, r.largura(), r.altura());
    cairo_clip(cr);
    cor_cairo(cr, cor);
    cairo_move_to(cr, r.esquerda, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void caminho_arredondado(cairo_t* cr, double x, double y, double w, double h, double raio) {
    // The radius is capped at half the shorter side so the corner arcs never overlap: a 20 by 10
    // box asked for radius 8 gets 5.
    raio = std::min({raio, w / 2, h / 2});
    // A new sub-path keeps the first arc from being joined by a line to a point left over from
    // earlier drawing; the corners then go clockwise from the top right in cairo's y-down space.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - raio, y + raio, raio, -M_PI / 2, 0);
    cairo_arc(cr, x + w - raio, y + h - raio, raio, 0, M_PI / 2);
    cairo_arc(cr, x + raio, y + h - raio, raio, M_PI / 2, M_PI);
    cairo_arc(cr, x + raio, y + raio, raio, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void desenhar_ponto(cairo_t* cr, const Ret& r, Cor cor) {
    cor_cairo(cr, cor);
    // The circle fits the rectangle's pixel span: a 10 px square at the origin gives centre 4.5
    // and radius 4.5.
    cairo_arc(cr, r.esquerda + (r.largura() - 1) / 2.0, r.topo + (r.altura() - 1) / 2.0, (r.largura() - 1) / 2.0, 0,
              2 * M_PI);
    cairo_fill(cr);
}

void desenhar_botao(cairo_t* cr, const Ret& b, double raio, Cor fundo, Cor contorno, const char* rotulo,
                    const PangoFontDescription* fonte, Cor cor_texto) {
    // The path is inset half a pixel so the 1 px stroke lands on whole pixels inside b;
    // fill_preserve keeps the path for that stroke.
    caminho_arredondado(cr, b.esquerda + 0.5, b.topo + 0.5, b.largura() - 1, b.altura() - 1, raio);
    cor_cairo(cr, fundo);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    cor_cairo(cr, contorno);
    cairo_stroke(cr);
    escrever_texto(cr, rotulo, fonte, cor_texto, b, {.centro_h = true, .centro_v = true});
}

}  // namespace zarvo::desenho
