// Our planar encoder against the client library's planar decoder: every area size, pictures
// with runs of every length, noise, and each way the planes can be laid out, decode exactly.
#include <freerdp/codec/color.h>
#include <freerdp/codec/planar.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "planar.hpp"

using namespace zarvo::servidor;

namespace {

struct LiberaPlanar {
    void operator()(BITMAP_PLANAR_CONTEXT* c) const { freerdp_bitmap_planar_context_free(c); }
};

// B, G, R, junk a pixel, rows `passo` bytes apart with junk between them.
struct Area {
    uint32_t w = 0, h = 0;
    size_t passo = 0;
    std::vector<uint8_t> px;
    uint8_t* em(uint32_t x, uint32_t y) { return &px[y * passo + x * 4]; }
};

enum class Padrao { Liso, Gradiente, Ruido, Corridas, Listras, Degraus };

Area desenhar(uint32_t w, uint32_t h, Padrao p, uint32_t semente) {
    std::mt19937 a(semente);
    Area r{w, h, size_t{w} * 4 + 12, {}};
    r.px.resize(r.passo * h);
    for (auto& b : r.px) b = static_cast<uint8_t>(a());
    // Runs of random lengths (1 to 70) of one random colour, row after row.
    uint32_t resta = 0;
    uint8_t corrida[3] = {};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = r.em(x, y);
            switch (p) {
                case Padrao::Liso: q[0] = 10; q[1] = 200; q[2] = 30; break;
                case Padrao::Gradiente:
                    q[0] = static_cast<uint8_t>(x * 4);
                    q[1] = static_cast<uint8_t>(y * 3);
                    q[2] = static_cast<uint8_t>((x + y) * 2);
                    break;
                case Padrao::Ruido: break;  // left random
                case Padrao::Corridas:
                    if (resta == 0) {
                        resta = 1 + a() % 70;
                        for (auto& c : corrida) c = static_cast<uint8_t>(a() % 4 == 0 ? 0 : a());
                    }
                    --resta;
                    q[0] = corrida[0];
                    q[1] = corrida[1];
                    q[2] = corrida[2];
                    break;
                case Padrao::Listras:
                    // Equal rows: every difference row is all zero.
                    q[0] = static_cast<uint8_t>(x % 7 * 37);
                    q[1] = static_cast<uint8_t>(x / 3 * 11);
                    q[2] = static_cast<uint8_t>(255 - x);
                    break;
                case Padrao::Degraus:
                    // Large jumps both ways: differences near -128 and 127.
                    q[0] = static_cast<uint8_t>((x + y) % 2 ? 255 : 0);
                    q[1] = static_cast<uint8_t>(y % 2 ? 127 : 255);
                    q[2] = static_cast<uint8_t>(x % 3 * 128);
                    break;
            }
        }
    return r;
}

// Decodes with the client library as a client with or without the colour-fidelity flag
// would (rows from the bottom up, as in a bitmap update), and gives the differing pixels
// (-1 when decoding failed).
long diferencas(Area& a, planar::Formato f, bool fidelidade, size_t* tamanho = nullptr) {
    std::vector<uint8_t> saida(planar::tamanho_cru(a.w, a.h, f));
    const size_t n = planar::codificar(a.px.data(), a.passo, a.w, a.h, f, saida.data());
    if (tamanho) *tamanho = n;
    if (n == 0 || n > saida.size()) return -1;
    std::unique_ptr<BITMAP_PLANAR_CONTEXT, LiberaPlanar> ctx(freerdp_bitmap_planar_context_new(0, 64, 64));
    if (!ctx) return -1;
    freerdp_planar_switch_bgr(ctx.get(), fidelidade ? TRUE : FALSE);
    std::vector<uint8_t> tela(size_t{a.w} * a.h * 4, 0x55);
    if (!planar_decompress(ctx.get(), saida.data(), static_cast<UINT32>(n), a.w, a.h, tela.data(), PIXEL_FORMAT_BGRX32,
                           a.w * 4, 0, 0, a.w, a.h, TRUE))
        return -1;
    long d = 0;
    for (uint32_t y = 0; y < a.h; ++y)
        for (uint32_t x = 0; x < a.w; ++x) {
            const uint8_t* e = a.em(x, y);
            const uint8_t* o = &tela[(size_t{y} * a.w + x) * 4];
            d += e[0] != o[0] || e[1] != o[1] || e[2] != o[2];
        }
    return d;
}

struct Modo {
    bool sem_alfa, fidelidade;
};
constexpr Modo MODOS[] = {{true, true}, {true, false}, {false, true}, {false, false}};

// The layout the encoder is given for a client: with an alpha plane, a client with the
// colour-fidelity flag reads red and blue the other way round.
planar::Formato formato(Modo m) { return {m.sem_alfa, !m.sem_alfa && m.fidelidade}; }

}  // namespace

TEST(Planar, TodoTamanhoDecodificaExato) {
    for (const Modo m : MODOS) {
        for (uint32_t w = 1; w <= 64; ++w) {
            for (uint32_t h : {1u, 2u, 3u, 17u, 63u, 64u}) {
                for (Padrao p : {Padrao::Gradiente, Padrao::Ruido, Padrao::Corridas, Padrao::Liso}) {
                    SCOPED_TRACE(::testing::Message() << w << "x" << h << " padrao " << int(p) << " sem_alfa "
                                                      << m.sem_alfa << " fidelidade " << m.fidelidade);
                    auto a = desenhar(w, h, p, w * 131 + h);
                    ASSERT_EQ(diferencas(a, formato(m), m.fidelidade), 0);
                }
            }
        }
    }
}

TEST(Planar, CorridasESaltosDecodificamExato) {
    for (const Modo m : MODOS) {
        for (uint32_t semente = 0; semente < 300; ++semente) {
            for (Padrao p : {Padrao::Corridas, Padrao::Listras, Padrao::Degraus}) {
                SCOPED_TRACE(::testing::Message() << "semente " << semente << " padrao " << int(p));
                const uint32_t w = 1 + semente % 64, h = 1 + (semente * 7) % 64;
                auto a = desenhar(w, h, p, semente);
                ASSERT_EQ(diferencas(a, formato(m), m.fidelidade), 0);
            }
        }
    }
}

// Smooth pictures shrink well below the raw planes; noise never costs more than them (and
// exactly that without an alpha plane, which alone would still shrink).
TEST(Planar, NuncaMaiorQueOsPlanosCrus) {
    for (const Modo m : MODOS) {
        const auto f = formato(m);
        size_t n = 0;
        auto liso = desenhar(64, 64, Padrao::Liso, 1);
        ASSERT_EQ(diferencas(liso, f, m.fidelidade, &n), 0);
        EXPECT_LT(n, 600u);  // two control bytes a row and plane
        auto listras = desenhar(64, 64, Padrao::Listras, 1);
        ASSERT_EQ(diferencas(listras, f, m.fidelidade, &n), 0);
        EXPECT_LT(n, planar::tamanho_cru(64, 64, f) / 3);
        auto ruido = desenhar(64, 64, Padrao::Ruido, 1);
        ASSERT_EQ(diferencas(ruido, f, m.fidelidade, &n), 0);
        if (m.sem_alfa) {
            EXPECT_EQ(n, planar::tamanho_cru(64, 64, f));
        } else {
            EXPECT_LE(n, planar::tamanho_cru(64, 64, f));
        }
    }
}

TEST(Planar, AreaVaziaOuGrandeDemaisNaoEscreve) {
    uint8_t px[65 * 4] = {};
    uint8_t saida[8] = {};
    EXPECT_EQ(planar::codificar(px, 4, 0, 1, {}, saida), 0u);
    EXPECT_EQ(planar::codificar(px, 4, 1, 0, {}, saida), 0u);
    EXPECT_EQ(planar::codificar(px, 65 * 4, 65, 1, {}, saida), 0u);
}
