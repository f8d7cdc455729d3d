#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "cache_ponteiros.hpp"
#include "ladrilhos.hpp"

using namespace zarvo::servidor;
using namespace zarvo::servidor::ladrilhos;

namespace {

// How many tiles cover each pixel of a w x h area.
std::vector<int> cobertura(const std::vector<zarvo::tela::Retangulo>& lista, uint32_t w, uint32_t h) {
    std::vector<int> vezes(size_t{w} * h, 0);
    for (const auto& t : lista) {
        EXPECT_LE(t.x + t.largura, w);
        EXPECT_LE(t.y + t.altura, h);
        for (uint32_t y = t.y; y < t.y + t.altura && y < h; ++y)
            for (uint32_t x = t.x; x < t.x + t.largura && x < w; ++x) ++vezes[size_t{y} * w + x];
    }
    return vezes;
}

zarvo::cursor::FormaPonteiro forma(uint16_t lado, uint8_t cor, uint16_t qx = 0, uint16_t qy = 0) {
    auto img = std::make_shared<std::vector<uint8_t>>(size_t{lado} * lado * 4, cor);
    return {lado, lado, qx, qy, img};
}

}  // namespace

// Every pixel in exactly one tile, no tile over 64 wide or over the height asked for.
TEST(Ladrilhos, CobremAAreaUmaVezSo) {
    struct Caso {
        uint32_t w, h, altura_max;
        size_t esperados;
    };
    const Caso casos[] = {
        {1, 1, 64, 1},       {64, 64, 64, 1},     {65, 63, 64, 2},     {130, 70, 64, 6},
        {1920, 1080, 64, 510}, {130, 70, 25, 9},  {3, 200, 1, 200},
    };
    std::vector<zarvo::tela::Retangulo> lista{{9, 9, 9, 9}};
    for (const auto& c : casos) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " altura " << c.altura_max);
        ladrilhar(c.w, c.h, c.altura_max, lista);
        EXPECT_EQ(lista.size(), c.esperados);
        for (const auto& t : lista) {
            EXPECT_GE(t.largura, 1u);
            EXPECT_LE(t.largura, LADO);
            EXPECT_GE(t.altura, 1u);
            EXPECT_LE(t.altura, c.altura_max);
        }
        const auto vezes = cobertura(lista, c.w, c.h);
        EXPECT_TRUE(std::all_of(vezes.begin(), vezes.end(), [](int v) { return v == 1; }));
    }
    ladrilhar(0, 10, 64, lista);
    EXPECT_TRUE(lista.empty());
}

// A tile's raw encoding with its headers always fits one update alone.
TEST(Ladrilhos, AlturaCabeNoLimite) {
    for (uint32_t planos : {3u, 4u}) {
        for (size_t limite : {size_t{4096}, size_t{5000}, size_t{16256}, size_t{20000}, size_t{65535}}) {
            const uint32_t a = altura_ladrilho(limite, planos);
            SCOPED_TRACE(::testing::Message() << "limite " << limite << " planos " << planos << " altura " << a);
            EXPECT_GE(a, 1u);
            EXPECT_LE(a, LADO);
            Lote lote(limite);
            EXPECT_TRUE(lote.cabe(tamanho_cru(LADO, a, planos)));
            if (a < LADO) {
                EXPECT_FALSE(lote.cabe(tamanho_cru(LADO, a + 1, planos)));
            }
        }
    }
    EXPECT_EQ(altura_ladrilho(65535, 3), LADO);
    EXPECT_EQ(tamanho_cru(64, 64, 3), 12290u);
}

TEST(Ladrilhos, LimiteDoCliente) {
    EXPECT_EQ(limite_atualizacao(0), LIMITE_SEM_FRAGMENTOS);
    EXPECT_EQ(limite_atualizacao(100), LIMITE_MINIMO);
    EXPECT_EQ(limite_atualizacao(65535), 65535u);
    EXPECT_EQ(limite_atualizacao(0x7FFFFFFF), LIMITE_MAXIMO);
}

TEST(Ladrilhos, LoteContaCabecalhos) {
    Lote lote(1000);
    EXPECT_EQ(lote.tamanho(), CABECALHO_ATUALIZACAO);
    EXPECT_TRUE(lote.cabe(1000 - CABECALHO_ATUALIZACAO - CABECALHO_PECA));
    EXPECT_FALSE(lote.cabe(1000 - CABECALHO_ATUALIZACAO - CABECALHO_PECA + 1));
    lote.somar(400);
    EXPECT_EQ(lote.tamanho(), CABECALHO_ATUALIZACAO + CABECALHO_PECA + 400);
    EXPECT_TRUE(lote.cabe(1000 - lote.tamanho() - CABECALHO_PECA));
    EXPECT_FALSE(lote.cabe(1000 - lote.tamanho() - CABECALHO_PECA + 1));
    lote.zerar();
    EXPECT_EQ(lote.tamanho(), CABECALHO_ATUALIZACAO);
}

// Groups in order, each within the limit; a piece too big alone gets its own group.
TEST(Ladrilhos, AgruparRespeitaOLimite) {
    struct Caso {
        std::vector<size_t> tamanhos;
        std::vector<size_t> inicios;
    };
    // fixo 10, por_peca 0, limite 100.
    const Caso casos[] = {
        {{}, {}},
        {{90}, {0}},
        {{45, 45, 45}, {0, 2}},
        {{30, 30, 30, 30}, {0, 3}},
        {{200, 10, 10}, {0, 1}},
        {{10, 200, 10}, {0, 1, 2}},
    };
    std::vector<size_t> inicios{7};
    for (const auto& c : casos) {
        agrupar(c.tamanhos, 10, 0, 100, inicios);
        EXPECT_EQ(inicios, c.inicios);
    }
}

// A returning shape is named by its index, equal bytes in another buffer included.
TEST(CachePonteiros, DevolveOIndiceDeUmaFormaConhecida) {
    CachePonteiros cache(3);
    const auto a = forma(32, 1);
    const auto b = forma(32, 2);
    const auto la = cache.lugar(a);
    EXPECT_FALSE(la.presente);
    const auto lb = cache.lugar(b);
    EXPECT_FALSE(lb.presente);
    EXPECT_NE(la.indice, lb.indice);
    const auto copia = forma(32, 1);  // same bytes, another buffer
    const auto de_novo = cache.lugar(copia);
    EXPECT_TRUE(de_novo.presente);
    EXPECT_EQ(de_novo.indice, la.indice);
    // Another hot spot is another pointer.
    EXPECT_FALSE(cache.lugar(forma(32, 1, 3, 4)).presente);
}

// When full, the entry used longest ago gives way.
TEST(CachePonteiros, TrocaAMenosUsada) {
    CachePonteiros cache(2);
    const auto a = forma(16, 1), b = forma(16, 2), c = forma(16, 3);
    const auto la = cache.lugar(a);
    const auto lb = cache.lugar(b);
    EXPECT_TRUE(cache.lugar(a).presente);  // a used after b
    const auto lc = cache.lugar(c);
    EXPECT_FALSE(lc.presente);
    EXPECT_EQ(lc.indice, lb.indice);
    EXPECT_TRUE(cache.lugar(a).presente);
    EXPECT_EQ(cache.lugar(a).indice, la.indice);
    EXPECT_FALSE(cache.lugar(b).presente);
}

TEST(CachePonteiros, SemCacheNadaFica) {
    CachePonteiros cache(0);
    const auto a = forma(8, 1);
    EXPECT_FALSE(cache.lugar(a).presente);
    EXPECT_FALSE(cache.lugar(a).presente);
    CachePonteiros outra(2);
    outra.lugar(a);
    outra.redimensionar(2);
    EXPECT_TRUE(outra.lugar(a).presente);  // same size: kept
    outra.redimensionar(5);
    EXPECT_FALSE(outra.lugar(a).presente);  // new size: forgotten
}
