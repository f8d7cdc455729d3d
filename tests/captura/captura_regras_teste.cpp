// The rectangle rules of a frame, the copy into bitmaps and the bounded channel.
#include <gtest/gtest.h>

#include <optional>

#include <thread>

#include "captura.hpp"

using namespace zarvo::captura;

namespace {

// A W x H frame whose pixel (x, y) holds x, y, x ^ y, 0xEE (a pitch with padding).
struct QuadroTeste {
    uint32_t w, h;
    size_t passo;
    std::vector<uint8_t> bytes;
    QuadroTeste(uint32_t w_, uint32_t h_, size_t folga = 8) : w(w_), h(h_), passo(w_ * 4 + folga) {
        bytes.assign(passo * h, 0x77);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &bytes[y * passo + x * 4];
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x ^ y);
                p[3] = 0xEE;
            }
    }
    Quadro quadro() const { return {bytes.data(), passo, bytes.size(), 0, 0}; }
};

// The bitmap's pixels agree with the frame's at its place.
void confere(const Bitmap& b, const QuadroTeste& q) {
    const size_t linha = size_t{b.largura} * 4;
    ASSERT_EQ(b.dados->size(), linha * b.altura);
    for (uint32_t i = 0; i < b.altura; ++i)
        for (uint32_t j = 0; j < linha; ++j)
            ASSERT_EQ((*b.dados)[i * linha + j], q.bytes[(b.y + i) * q.passo + b.x * 4 + j]) << i << "," << j;
}

Retangulo ret(const AtualizacaoTela& a) {
    const auto& b = std::get<Bitmap>(a);
    return {b.x, b.y, b.largura, b.altura};
}

}  // namespace

TEST(CapturaRegras, ConverterRetangulos) {
    struct Caso {
        RetanguloBordas b;
        std::optional<Retangulo> esperado;
    };
    const Caso casos[] = {
        {{-5, 0, 10, 10}, std::nullopt},                        // reaches left of the desktop
        {{0, -1, 10, 10}, std::nullopt},                        // above it
        {{1900, 1000, 2000, 1100}, Retangulo{1900, 1000, 20, 80}},
        {{1920, 0, 1930, 10}, std::nullopt},                    // wholly right of it
        {{0, 1080, 10, 1090}, std::nullopt},                    // wholly below it
        {{10, 10, 10, 20}, std::nullopt},                       // empty
        {{10, 20, 30, 10}, std::nullopt},                       // upside down
        {{0, 0, 1920, 1080}, Retangulo{0, 0, 1920, 1080}},
    };
    for (const auto& c : casos) {
        const auto r = converter_retangulos({c.b}, 1920, 1080);
        if (c.esperado) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0], *c.esperado);
        } else {
            EXPECT_TRUE(r.empty()) << c.b.esquerda << "," << c.b.topo;
        }
    }
    // Order kept, overlaps neither merged nor split.
    const auto r = converter_retangulos({{5, 5, 10, 10}, {-1, 0, 3, 3}, {0, 0, 10, 10}, {5, 5, 10, 10}}, 100, 100);
    EXPECT_EQ(r, (std::vector<Retangulo>{{5, 5, 5, 5}, {0, 0, 10, 10}, {5, 5, 5, 5}}));
}

// The screen's damage, as the served monitor at (1024, 100) of 800 x 600 sees it: cut at its
// edges rather than dropped, in its own coordinates, and nothing from beside it.
TEST(CapturaRegras, DanoDaTelaNoMonitor) {
    struct Caso {
        RetanguloBordas tela;
        std::optional<RetanguloBordas> esperado;
    };
    const Caso casos[] = {
        {{1034, 110, 1044, 130}, RetanguloBordas{10, 10, 20, 30}},    // inside
        {{1000, 90, 1030, 120}, RetanguloBordas{0, 0, 6, 20}},        // over its top left corner
        {{1800, 690, 1900, 800}, RetanguloBordas{776, 590, 800, 600}},  // over its bottom right
        {{0, 0, 2048, 768}, RetanguloBordas{0, 0, 800, 600}},         // the whole screen
        {{0, 0, 1024, 768}, std::nullopt},                            // the monitor to its left
        {{1024, 0, 1824, 100}, std::nullopt},                         // the strip above it
        {{1824, 100, 1900, 700}, std::nullopt},                       // beside its right edge
        {{-20, -20, 1030, 105}, RetanguloBordas{0, 0, 6, 5}},
    };
    for (const auto& c : casos) {
        const auto r = no_monitor({c.tela}, 1024, 100, 800, 600);
        if (c.esperado) {
            ASSERT_EQ(r.size(), 1u) << c.tela.esquerda << "," << c.tela.topo;
            EXPECT_EQ(r[0].esquerda, c.esperado->esquerda);
            EXPECT_EQ(r[0].topo, c.esperado->topo);
            EXPECT_EQ(r[0].direita, c.esperado->direita);
            EXPECT_EQ(r[0].baixo, c.esperado->baixo);
            // What comes out is whole desktop rectangles, kept by the conversion.
            EXPECT_EQ(converter_retangulos(r, 800, 600).size(), 1u);
        } else {
            EXPECT_TRUE(r.empty()) << c.tela.esquerda << "," << c.tela.topo;
        }
    }
    // At 0,0 the monitor's own coordinates are the screen's.
    const auto r = no_monitor({{5, 5, 10, 10}, {1000, 0, 1100, 10}, {2000, 0, 2010, 10}}, 0, 0, 1024, 768);
    ASSERT_EQ(converter_retangulos(r, 1024, 768), (std::vector<Retangulo>{{5, 5, 5, 5}, {1000, 0, 24, 10}}));
}

TEST(CapturaRegras, RetangulosAEnviar) {
    std::vector<Retangulo> oito, nove;
    for (uint32_t i = 0; i < 9; ++i) (i < 8 ? oito : nove).push_back({i * 10, i * 5, 3, 4});
    nove.insert(nove.begin(), oito.begin(), oito.end());
    EXPECT_EQ(retangulos_a_enviar(oito, false, 200, 100), oito);
    EXPECT_EQ(retangulos_a_enviar(nove, false, 200, 100), (std::vector<Retangulo>{{0, 0, 83, 44}}));
    EXPECT_EQ(retangulos_a_enviar(oito, true, 200, 100), (std::vector<Retangulo>{{0, 0, 200, 100}}));
    EXPECT_EQ(retangulos_a_enviar({}, true, 200, 100), (std::vector<Retangulo>{{0, 0, 200, 100}}));
    EXPECT_TRUE(retangulos_a_enviar({}, false, 200, 100).empty());
}

TEST(CapturaRegras, LeituraConjunta) {
    struct Caso {
        const char* nome;
        std::vector<Retangulo> rs;
        std::optional<Retangulo> esperado;
    };
    const Caso casos[] = {
        {"nenhum", {}, std::nullopt},
        {"um so", {{5, 5, 10, 10}}, std::nullopt},
        {"pequenos e perto", {{10, 10, 20, 8}, {40, 30, 16, 16}}, Retangulo{10, 10, 46, 36}},
        {"caixa pequena, longe um do outro", {{0, 0, 1, 1}, {255, 255, 1, 1}}, Retangulo{0, 0, 256, 256}},
        {"caixa grande e vazia", {{0, 0, 1, 1}, {1000, 700, 1, 1}}, std::nullopt},
        {"caixa grande, metade coberta", {{0, 0, 1000, 300}, {0, 300, 500, 300}}, Retangulo{0, 0, 1000, 600}},
        {"caixa grande, menos da metade", {{0, 0, 1000, 100}, {0, 400, 1000, 90}}, std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(leitura_conjunta(c.rs), c.esperado);
    }
}

TEST(CapturaRegras, CopiaDeRetangulos) {
    const QuadroTeste q(64, 40);
    const auto atualizacoes = montar_atualizacoes(
        q.quadro(), {{0, 0, 64, 40}, {3, 7, 3, 5}, {60, 39, 4, 1}, {0, 39, 64, 2}, {10, 10, 0, 5}, {1, 2, 1, 1}});
    // The one that runs past the frame's last row and the empty one give nothing; the rest keep order.
    ASSERT_EQ(atualizacoes.size(), 4u);
    EXPECT_EQ(ret(atualizacoes[0]), (Retangulo{0, 0, 64, 40}));
    EXPECT_EQ(ret(atualizacoes[1]), (Retangulo{3, 7, 3, 5}));
    EXPECT_EQ(ret(atualizacoes[2]), (Retangulo{60, 39, 4, 1}));
    EXPECT_EQ(ret(atualizacoes[3]), (Retangulo{1, 2, 1, 1}));
    for (const auto& a : atualizacoes) confere(std::get<Bitmap>(a), q);
    EXPECT_EQ(std::get<Bitmap>(atualizacoes[1]).dados->size(), 12u * 5);  // 3 wide, whatever the pitch
}

TEST(CapturaRegras, CopiaForaDoQuadroOuDe16Bits) {
    const QuadroTeste q(16, 16, 0);
    Quadro curto = q.quadro();
    curto.tamanho -= 1;  // the last row ends one byte beyond the mapped length
    EXPECT_FALSE(copiar_retangulo(curto, {0, 15, 16, 1}));
    EXPECT_TRUE(copiar_retangulo(curto, {0, 15, 15, 1}));
    EXPECT_TRUE(copiar_retangulo(curto, {0, 0, 16, 15}));
    // 16-bit limits, checked before any byte is read.
    const uint8_t byte = 0;
    const Quadro enorme{&byte, 1u << 20, size_t{1} << 40, 0, 0};
    EXPECT_FALSE(copiar_retangulo(enorme, {65536, 0, 1, 1}));
    EXPECT_FALSE(copiar_retangulo(enorme, {0, 65536, 1, 1}));
    EXPECT_FALSE(copiar_retangulo(enorme, {0, 0, 65536, 1}));
    EXPECT_FALSE(copiar_retangulo(enorme, {0, 0, 1, 65536}));
    EXPECT_FALSE(copiar_retangulo(enorme, {0, 0, 1, 0}));
    // A frame that starts elsewhere on the desktop: coordinates stay the desktop's.
    Quadro deslocado = q.quadro();
    deslocado.origem_x = 100;
    deslocado.origem_y = 50;
    const auto b = copiar_retangulo(deslocado, {101, 52, 2, 2});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->x, 101);
    EXPECT_EQ((*b->dados)[0], 1);  // the frame's own column 1
    EXPECT_EQ((*b->dados)[1], 2);  // and row 2
    EXPECT_FALSE(copiar_retangulo(deslocado, {99, 52, 2, 2}));
}

TEST(CapturaCanal, EnvioCheioEsperaPorEspaco) {
    auto [rem, rec] = zarvo::criar_canal<int>(CAPACIDADE_CANAL);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rem.enviar(i));
    bool entregue = false;
    std::thread t([&, r = std::move(rem)]() mutable { entregue = r.enviar(99); });
    EXPECT_EQ(*rec.receber(std::chrono::seconds(10)), 0);
    t.join();  // the receive made room
    EXPECT_TRUE(entregue);
    for (int esperado : {1, 2, 3, 99}) EXPECT_EQ(*rec.receber(std::chrono::seconds(10)), esperado);
    EXPECT_TRUE(rec.encerrado());
}

TEST(CapturaCanal, EnvioBloqueadoPercebeReceptorQueSaiu) {
    auto [rem, rec] = zarvo::criar_canal<int>(CAPACIDADE_CANAL);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rem.enviar(i));
    bool entregue = true;
    std::thread t([&, r = std::move(rem)]() mutable { entregue = r.enviar(99); });
    rec = {};
    t.join();  // would hang if the blocked send did not notice
    EXPECT_FALSE(entregue);
}

TEST(CapturaCanal, EnvioFalhaSemReceptorEReceptorVeOFim) {
    auto [rem, rec] = zarvo::criar_canal<int>(4);
    {
        auto copia = rem;
        EXPECT_TRUE(copia.enviar(1));
    }
    EXPECT_FALSE(rec.encerrado());
    EXPECT_EQ(*rec.tentar_receber(), 1);
    rem = {};
    EXPECT_TRUE(rec.encerrado());
    EXPECT_FALSE(rec.receber(std::chrono::seconds(5)));  // returns at once: nobody is left

    auto [rem2, rec2] = zarvo::criar_canal<int>(4);
    EXPECT_TRUE(rem2.receptor_vivo());
    rec2 = {};
    EXPECT_FALSE(rem2.receptor_vivo());
    EXPECT_FALSE(rem2.enviar(7));
}
