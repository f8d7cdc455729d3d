// Texts drawn with cairo on image surfaces: a layout kept from an earlier paint draws what
// a fresh one would, and a changed text is laid out anew.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "desenho_cairo.hpp"

using namespace zarvo;

namespace {

std::vector<unsigned char> pintar(const std::string& texto, const PangoFontDescription* fonte, int largura) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 240, 40);
    cairo_t* cr = cairo_create(s);
    desenho::cor_cairo(cr, {255, 255, 255});
    cairo_paint(cr);
    desenho::escrever_texto(cr, texto, fonte, {10, 20, 30}, Ret{0, 0, largura, 40}, {.centro_v = true});
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    std::vector<unsigned char> px(d, d + cairo_image_surface_get_stride(s) * 40);
    cairo_surface_destroy(s);
    return px;
}

}  // namespace

TEST(Desenho, TextoGuardadoPintaOMesmoQueUmNovo) {
    const auto fonte = desenho::criar_fonte(14, 400);
    const auto primeira = pintar("acesso em andamento 00:01", fonte.get(), 240);
    const auto outra = pintar("acesso em andamento 00:02", fonte.get(), 240);
    EXPECT_NE(primeira, outra);
    // Laid out again on a surface of its own, from the kept layout.
    EXPECT_EQ(pintar("acesso em andamento 00:01", fonte.get(), 240), primeira);
    // The same text in a narrower box is cut, not the wider one's drawing.
    EXPECT_NE(pintar("acesso em andamento 00:01", fonte.get(), 60), primeira);
    // Another face with the same text: not the kept layout.
    const auto negrito = desenho::criar_fonte(14, 700);
    EXPECT_NE(pintar("acesso em andamento 00:01", negrito.get(), 240), primeira);
}
