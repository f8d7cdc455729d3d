// The encoder's mirror of the desktop and its team of threads: which pieces become pending
// for a bitmap, that every item of a batch runs exactly once, and what the encoder sends
// when little or nothing changed.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "codificador_freerdp.hpp"
#include "equipe.hpp"
#include "espelho.hpp"
#include "par_codificador.hpp"

using namespace zarvo;
using namespace zarvo::servidor;
using espelho::Espelho;
using espelho::Peca;
using zarvo::tela::Retangulo;

namespace {

// A w x h picture of one colour, with a different pixel wherever `diferente` holds.
struct Imagem {
    uint32_t w, h;
    std::vector<uint8_t> px;
    Imagem(uint32_t w_, uint32_t h_, uint8_t cor) : w(w_), h(h_), px(size_t{w_} * h_ * 4, cor) {}
    void pixel(uint32_t x, uint32_t y, uint8_t v) { px[(size_t{y} * w + x) * 4 + 1] = v; }
};

std::vector<Peca> pendentes(const Espelho& e) {
    std::vector<Peca> p;
    e.pendentes(p);
    return p;
}

void aplicar(Espelho& e, const Imagem& i, uint32_t x, uint32_t y) { e.aplicar(i.px.data(), size_t{i.w} * 4, x, y, i.w, i.h); }

Peca inteira(uint32_t coluna, uint32_t linha, uint32_t w = 64, uint32_t h = 64) {
    return {{coluna * 64, linha * 64, w, h}, true};
}

}  // namespace

// The first picture of a tile the client has none of goes whole; the same pixels again send
// nothing; one changed pixel sends its tile alone, whole.
TEST(Espelho, SoOsLadrilhosQueMudaram) {
    Espelho e;
    e.reiniciar(200, 130);  // 4 x 3 tiles, the last column 8 wide, the last row 2 tall
    Imagem tela(200, 130, 7);
    aplicar(e, tela, 0, 0);
    auto p = pendentes(e);
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p[0], inteira(0, 0));
    EXPECT_EQ(p[3], inteira(3, 0, 8, 64));
    EXPECT_EQ(p[11], inteira(3, 2, 8, 2));
    e.enviadas(p);
    EXPECT_FALSE(e.ha_pendentes());

    aplicar(e, tela, 0, 0);
    EXPECT_TRUE(pendentes(e).empty());

    tela.pixel(130, 70, 99);
    aplicar(e, tela, 0, 0);
    EXPECT_EQ(pendentes(e), std::vector<Peca>{inteira(2, 1)});
    EXPECT_EQ(e.pixels()[(size_t{70} * 200 + 130) * 4 + 1], 99);
}

// A small area repainted with what it already had sends nothing; a change inside a known
// tile sends the whole tile, not just the area given.
TEST(Espelho, AreaPequenaNumLadrilhoConhecido) {
    Espelho e;
    e.reiniciar(128, 128);
    Imagem tela(128, 128, 0);
    aplicar(e, tela, 0, 0);
    e.enviadas(pendentes(e));

    Imagem igual(10, 10, 0);
    aplicar(e, igual, 70, 5);
    EXPECT_FALSE(e.ha_pendentes());
    Imagem outra(10, 10, 200);
    aplicar(e, outra, 70, 5);
    EXPECT_EQ(pendentes(e), std::vector<Peca>{inteira(1, 0)});
}

// Of a tile the client has never had whole, only the parts given are sent, each once, until
// a bitmap covers it all.
TEST(Espelho, LadrilhoDesconhecidoSoAsPartesDadas) {
    Espelho e;
    e.reiniciar(128, 64);
    Imagem a(10, 10, 1), b(5, 5, 2), dentro(3, 3, 3);
    aplicar(e, a, 3, 5);
    aplicar(e, b, 40, 40);
    aplicar(e, dentro, 4, 6);  // inside the first part: nothing new
    EXPECT_EQ(pendentes(e), (std::vector<Peca>{{{3, 5, 10, 10}, false}, {{40, 40, 5, 5}, false}}));
    e.enviadas(pendentes(e));
    EXPECT_FALSE(e.ha_pendentes());

    // An area across two unknown tiles: a part of each.
    Imagem faixa(20, 4, 9);
    aplicar(e, faixa, 54, 0);
    EXPECT_EQ(pendentes(e), (std::vector<Peca>{{{54, 0, 10, 4}, false}, {{64, 0, 10, 4}, false}}));

    Imagem tudo(64, 64, 5);
    aplicar(e, tudo, 0, 0);
    EXPECT_EQ(pendentes(e), (std::vector<Peca>{inteira(0, 0), {{64, 0, 10, 4}, false}}));
}

// A bitmap is cut to the mirror's desktop; what lies beyond it is not taken.
TEST(Espelho, RecortaNaTela) {
    Espelho e;
    e.reiniciar(100, 80);
    Imagem grande(64, 64, 4);
    aplicar(e, grande, 80, 60);
    EXPECT_EQ(pendentes(e), (std::vector<Peca>{{{80, 60, 20, 4}, false}, {{80, 64, 20, 16}, false}}));
    Imagem fora(10, 10, 4);
    e.enviadas(pendentes(e));
    aplicar(e, fora, 100, 0);
    aplicar(e, fora, 0, 80);
    EXPECT_FALSE(e.ha_pendentes());
}

// Pending tiles not yet sent take the later pixels and stay pending once; sent tiles drop
// out; tudo_pendente puts back every tile the client has.
TEST(Espelho, PendentesAcumulamEReenvio) {
    Espelho e;
    e.reiniciar(128, 64);
    Imagem t1(128, 64, 1), t2(128, 64, 2), t3(128, 64, 3);
    aplicar(e, t1, 0, 0);
    aplicar(e, t2, 0, 0);
    aplicar(e, t3, 0, 0);
    auto p = pendentes(e);
    EXPECT_EQ(p, (std::vector<Peca>{inteira(0, 0), inteira(1, 0)}));
    EXPECT_EQ(e.pixels()[0], 3);
    e.enviadas({p[0]});
    EXPECT_EQ(pendentes(e), std::vector<Peca>{inteira(1, 0)});
    e.enviadas({p[1]});
    e.tudo_pendente();
    EXPECT_EQ(pendentes(e), p);

    // After reiniciar nothing is known or pending: the same pixels are sent again.
    e.reiniciar(128, 64);
    EXPECT_FALSE(e.ha_pendentes());
    aplicar(e, t3, 0, 0);
    EXPECT_EQ(pendentes(e), p);
}

TEST(Equipe, CadaItemUmaVez) {
    for (unsigned trabalhadores : {0u, 1u, 3u}) {
        Equipe equipe(trabalhadores);
        for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{510}, size_t{2040}}) {
            for (int rodada = 0; rodada < 20; ++rodada) {
                std::vector<std::atomic<int>> vezes(n);
                equipe.para_cada(n, [&](size_t i) { vezes[i].fetch_add(1); });
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(vezes[i].load(), 1) << trabalhadores << " " << n << " " << i;
            }
        }
    }
}

// Few items per worker: the caller does them all, no worker is woken.
TEST(Equipe, PoucosItensFicamComQuemChama) {
    Equipe equipe(3);
    for (size_t por : {size_t{1}, size_t{4}, size_t{32}}) {
        for (size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{32}, size_t{63}, size_t{500}}) {
            std::vector<std::atomic<int>> vezes(n);
            std::atomic<int> fora{0};
            const auto eu = std::this_thread::get_id();
            equipe.para_cada(
                n,
                [&](size_t i) {
                    vezes[i].fetch_add(1);
                    if (std::this_thread::get_id() != eu) fora.fetch_add(1);
                },
                por);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(vezes[i].load(), 1) << por << " " << n << " " << i;
            if (n < 2 * por) {
                EXPECT_EQ(fora.load(), 0) << por << " " << n;
            }
        }
    }
}

TEST(Equipe, SugeridosRespeitaOMaximo) {
    EXPECT_LE(Equipe::sugeridos(4), 4u);
    EXPECT_EQ(Equipe::sugeridos(0), 0u);
}

// Through the encoder and the client library's decoder: a desktop sent again unchanged
// sends nothing, and a repainted desktop with one small change sends only that tile, the
// client's picture staying exact (planar) or close (RemoteFX).
TEST(CodificadorEspelho, SoOQueMudouSai) {
    for (bool rfx : {false, true}) {
        SCOPED_TRACE(rfx ? "remotefx" : "planar");
        teste::OpcoesPar o;
        o.largura = 640;
        o.altura = 480;
        o.remotefx = rfx;
        o.multifrag = 0x3F0000;
        teste::ParCodificador par(o);
        ASSERT_EQ(par.falha(), "");
        rdp::Codificador cod(par.contexto());
        cod.reiniciar();
        auto dados = std::make_shared<std::vector<uint8_t>>(size_t{640} * 480 * 4);
        for (size_t i = 0; i < dados->size(); ++i) (*dados)[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : (i / 4) % 640 / 3);
        const captura::Bitmap tudo{0, 0, 640, 480, captura::pixels(dados)};
        ASSERT_TRUE(cod.enviar(tudo).ok());
        EXPECT_FALSE(par.eventos().empty());

        par.eventos().clear();
        ASSERT_TRUE(cod.enviar(tudo).ok());
        EXPECT_TRUE(par.eventos().empty());

        auto outro = std::make_shared<std::vector<uint8_t>>(*dados);
        for (uint32_t y = 200; y < 210; ++y)
            for (uint32_t x = 300; x < 310; ++x) (*outro)[(size_t{y} * 640 + x) * 4 + 2] = 255;
        ASSERT_TRUE(cod.enviar(captura::Bitmap{0, 0, 640, 480, captura::pixels(outro)}).ok());
        uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
        for (const auto& e : par.eventos())
            for (const auto& a : e.areas) {
                x0 = std::min(x0, a[0]);
                y0 = std::min(y0, a[1]);
                x1 = std::max(x1, a[2]);
                y1 = std::max(y1, a[3]);
            }
        ASSERT_FALSE(par.eventos().empty());
        // The tile at (256, 192); bitmap areas end inclusive, surfaces exclusive.
        EXPECT_EQ(x0, 256u);
        EXPECT_EQ(y0, 192u);
        EXPECT_EQ(x1, rfx ? 320u : 319u);
        EXPECT_EQ(y1, rfx ? 256u : 255u);
        int maximo = 0;
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x)
                for (int c = 0; c < 3; ++c)
                    maximo = std::max(maximo, std::abs(int{(*outro)[(size_t{y} * 640 + x) * 4 + c]} -
                                                       int{par.tela()[size_t{y} * par.passo_tela() + x * 4 + c]}));
        EXPECT_LE(maximo, rfx ? 40 : 0);
    }
}

// A whole picture taken as the mirror's own: unchanged tiles stay quiet, changed ones go,
// and a later part is written over a copy, never into the picture that was taken.
TEST(Espelho, AdotaATelaInteira) {
    Espelho e;
    e.reiniciar(128, 64);
    auto t1 = std::make_shared<const std::vector<uint8_t>>(size_t{128} * 64 * 4, 1);
    e.adotar(captura::pixels(t1));
    EXPECT_EQ(pendentes(e), (std::vector<Peca>{inteira(0, 0), inteira(1, 0)}));
    EXPECT_EQ(e.pixels(), t1->data());
    e.enviadas(pendentes(e));

    auto v2 = std::vector<uint8_t>(*t1);
    v2[(size_t{10} * 128 + 100) * 4] = 9;
    auto t2 = std::make_shared<const std::vector<uint8_t>>(std::move(v2));
    e.adotar(captura::pixels(t2));
    EXPECT_EQ(pendentes(e), std::vector<Peca>{inteira(1, 0)});
    e.enviadas(pendentes(e));

    Imagem parte(4, 4, 7);
    aplicar(e, parte, 0, 0);
    EXPECT_EQ(pendentes(e), std::vector<Peca>{inteira(0, 0)});
    EXPECT_EQ((*t2)[0], 1);  // the picture given is left as it was
    EXPECT_EQ(e.pixels()[0], 7);
    EXPECT_EQ(e.pixels()[(size_t{10} * 128 + 100) * 4], 9);
}
