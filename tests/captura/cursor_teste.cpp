#include <gtest/gtest.h>

#include <array>

#include "cursor.hpp"

using namespace zarvo::cursor;

namespace {

using Pixel = std::array<uint8_t, 4>;  // blue, green, red, alpha

const FormaPonteiro& forma(const Ponteiro& p) {
    static const FormaPonteiro vazia;
    const auto* f = std::get_if<FormaPonteiro>(&p);
    EXPECT_NE(f, nullptr) << "o padrao veio no lugar de uma forma";
    return f ? *f : vazia;
}

// Pixel (x, y) counted from the pointer's top row.
Pixel em(const FormaPonteiro& f, uint32_t x, uint32_t y) {
    const auto& img = *f.imagem;
    const size_t i = (static_cast<size_t>(f.altura - 1 - y) * f.largura + x) * 4;
    return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

bool padrao(const Ponteiro& p) { return std::holds_alternative<PonteiroPadrao>(p); }

DescricaoForma desc(Tipo t, uint32_t w, uint32_t h, uint32_t passo, int32_t hx = 0, int32_t hy = 0) {
    return {static_cast<uint32_t>(t), w, h, passo, hx, hy};
}

}  // namespace

// Every AND/XOR pair of a monochrome shape, with a pitch wider than the row.
TEST(Cursor, MonocromaticoCombinacoes) {
    // 8 x 1 pointer: AND row then XOR row, each padded to a pitch of 4 bytes.
    // Pixels 0..3: (AND, XOR) = (0,0), (0,1), (1,0), (1,1).
    const std::vector<uint8_t> bytes = {0b00110000, 0xEE, 0xEE, 0xEE, 0b01010000, 0xEE, 0xEE, 0xEE};
    const auto p = converter(desc(Tipo::monocromatico, 8, 2, 4), bytes);
    const auto& f = forma(p);
    ASSERT_EQ(f.largura, 8);
    ASSERT_EQ(f.altura, 1);
    EXPECT_EQ(em(f, 0, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(em(f, 1, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(em(f, 2, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(em(f, 3, 0), (Pixel{0, 0, 0, 255}));
}

TEST(Cursor, MonocromaticoTemMetadeDaAlturaESobeDeBaixo) {
    // 32 x 64 buffer: 32 rows of AND, 32 of XOR. Top row all white (AND 0, XOR 1), rest black.
    std::vector<uint8_t> bytes(4 * 64, 0);
    for (int i = 0; i < 4; ++i) bytes[32 * 4 + i] = 0xFF;  // XOR of row 0
    const auto p = converter(desc(Tipo::monocromatico, 32, 64, 4), bytes);
    const auto& f = forma(p);
    ASSERT_EQ(f.largura, 32);
    ASSERT_EQ(f.altura, 32);
    EXPECT_EQ(em(f, 5, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(em(f, 5, 1), (Pixel{0, 0, 0, 255}));
    // The buffer's last row is the pointer's top row.
    const auto& img = *f.imagem;
    EXPECT_EQ(img[img.size() - 4], 255);
}

TEST(Cursor, ColoridoMascarado) {
    // Four pixels: mask 0 keeps the colour opaque; mask set over black is transparent;
    // mask set over a colour is opaque black.
    const std::vector<uint8_t> bytes = {10, 20, 30, 0, 0, 0, 0, 0xFF, 0, 0, 1, 0xFF, 200, 0, 0, 7};
    const auto p = converter(desc(Tipo::colorido_mascarado, 4, 1, 16), bytes);
    const auto& f = forma(p);
    EXPECT_EQ(em(f, 0, 0), (Pixel{10, 20, 30, 255}));
    EXPECT_EQ(em(f, 1, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(em(f, 2, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(em(f, 3, 0), (Pixel{0, 0, 0, 255}));
}

TEST(Cursor, ColoridoCopiaAlfaEInverteLinhas) {
    // 2 x 2, pitch 12 (4 bytes of padding a row); top row red, bottom row half-transparent green.
    const std::vector<uint8_t> bytes = {0, 0, 255, 255, 0, 0, 255, 255, 9, 9, 9, 9,
                                        0, 255, 0, 128, 0, 255, 0, 128};
    const auto p = converter(desc(Tipo::colorido, 2, 2, 12), bytes);
    const auto& f = forma(p);
    EXPECT_EQ(em(f, 1, 0), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(em(f, 0, 1), (Pixel{0, 255, 0, 128}));
    // The image is bottom-up: red is in its last row.
    const auto& img = *f.imagem;
    EXPECT_EQ(std::vector<uint8_t>(img.end() - 8, img.end()), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255}));
    EXPECT_EQ(img.size(), 16u);
}

TEST(Cursor, FormasQueViramOPadrao) {
    struct Caso {
        const char* nome;
        DescricaoForma d;
        size_t tamanho;
    };
    const Caso casos[] = {
        {"97 de largura", desc(Tipo::colorido, 97, 10, 97 * 4), 97 * 4 * 10},
        {"97 de altura", desc(Tipo::colorido, 10, 97, 40), 40 * 97},
        {"monocromatico com 194 linhas", desc(Tipo::monocromatico, 8, 194, 1), 194},
        {"largura 0", desc(Tipo::colorido, 0, 10, 0), 100},
        {"altura 0", desc(Tipo::colorido, 10, 0, 40), 100},
        {"monocromatico de 1 linha", desc(Tipo::monocromatico, 8, 1, 1), 1},
        {"tipo 8", {8, 8, 8, 32, 0, 0}, 8 * 32},
        {"tipo 3", {3, 8, 8, 32, 0, 0}, 8 * 32},
        {"colorido um byte curto", desc(Tipo::colorido, 8, 8, 32), 8 * 32 - 1},
        {"mascarado um byte curto", desc(Tipo::colorido_mascarado, 8, 8, 32), 7 * 32 + 31},
        {"XOR alem do buffer", desc(Tipo::monocromatico, 16, 32, 2), 2 * 32 - 1},
        {"passo enorme", desc(Tipo::colorido, 2, 2, 0xFFFFFFFFu), 64},
    };
    for (const auto& c : casos) {
        const std::vector<uint8_t> bytes(c.tamanho, 0x55);
        EXPECT_TRUE(padrao(converter(c.d, bytes))) << c.nome;
    }
    // The exact length is enough, and 96 is still allowed.
    EXPECT_FALSE(padrao(converter(desc(Tipo::colorido, 8, 8, 32), std::vector<uint8_t>(8 * 32, 1))));
    EXPECT_FALSE(padrao(converter(desc(Tipo::colorido, 96, 96, 384), std::vector<uint8_t>(384 * 96, 1))));
}

TEST(Cursor, PontoQuenteLimitado) {
    struct Caso {
        int32_t x, y;
        uint16_t ex, ey;
    };
    const Caso casos[] = {{-3, 200, 0, 31}, {5, 6, 5, 6}, {31, 31, 31, 31}, {32, -1, 31, 0}};
    const std::vector<uint8_t> bytes(32 * 32 * 4, 0);
    for (const auto& c : casos) {
        const auto p = converter(desc(Tipo::colorido, 32, 32, 128, c.x, c.y), bytes);
        const auto& f = forma(p);
        EXPECT_EQ(f.quente_x, c.ex);
        EXPECT_EQ(f.quente_y, c.ey);
    }
}

TEST(Cursor, DesfazPreMultiplicacao) {
    const std::vector<uint32_t> argb = {
        0xFFFF0000u,  // opaque red
        0x80400000u,  // half-transparent, premultiplied red 0x40 -> 0x80
        0x00000000u,  // transparent
        0x40102030u,  // a = 64: r 16 -> 64, g 32 -> 128, b 48 -> 191
        0x10FF0000u,  // bad premultiplication: capped at 255
    };
    const auto bgra = de_argb_premultiplicado(argb);
    const std::vector<uint8_t> esperado = {0,   0,   255, 255, 0, 0, 128, 0x80, 0, 0, 0, 0,
                                           191, 128, 64,  64,  0, 0, 255, 0x10};
    EXPECT_EQ(bgra, esperado);
    EXPECT_FALSE(transparente(bgra));
    EXPECT_TRUE(transparente(de_argb_premultiplicado(std::vector<uint32_t>(9, 0x00FFFFFFu))));
}
