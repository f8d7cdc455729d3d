// Pointer updates from the encoder: what goes out, how the client library reads it back,
// and the client's pointer cache.
#include <freerdp/freerdp.h>
#include <freerdp/codec/color.h>
#include <freerdp/pointer.h>
#include <gtest/gtest.h>

#include "codificador_freerdp.hpp"
#include "par_codificador.hpp"

using namespace zarvo;
using zarvo::servidor::rdp::Codificador;
using zarvo::teste::Evento;
using zarvo::teste::OpcoesPar;
using zarvo::teste::ParCodificador;

namespace {

// B, G, R, A of pixel (x, y) counted from the pointer's top row.
std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y, uint8_t semente) {
    return {static_cast<uint8_t>(x * 7 + semente), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x ^ y),
            static_cast<uint8_t>(y < 4 ? 0 : 255)};
}

// A shape as the capture makes it: rows from the bottom up.
cursor::FormaPonteiro forma(uint16_t w, uint16_t h, uint16_t qx, uint16_t qy, uint8_t semente = 0) {
    auto img = std::make_shared<std::vector<uint8_t>>(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto p = pixel(x, y, semente);
            std::copy(p.begin(), p.end(), img->begin() + (size_t{h - 1 - y} * w + x) * 4);
        }
    return {w, h, qx, qy, img};
}

OpcoesPar sem_cliente() {
    OpcoesPar o;
    o.decodificar = false;
    return o;
}

}  // namespace

// A 32 x 32 shape: xorBpp 32, hot spot kept, AND mask all zero, and the client library's
// own conversion puts the shape's top row at the top.
TEST(CodificadorPonteiro, FormaVaiComoNovoPonteiro) {
    ParCodificador par(sem_cliente());
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    cod.reiniciar();
    const auto f = forma(32, 32, 5, 7);
    ASSERT_TRUE(cod.enviar(f).ok());
    ASSERT_EQ(par.eventos().size(), 1u);
    const Evento& e = par.eventos()[0];
    EXPECT_EQ(e.tipo, Evento::Tipo::Novo);
    EXPECT_TRUE(e.aceito);
    EXPECT_EQ(e.bpp, 32u);
    EXPECT_EQ(e.largura, 32u);
    EXPECT_EQ(e.altura, 32u);
    EXPECT_EQ(e.quente_x, 5u);
    EXPECT_EQ(e.quente_y, 7u);
    EXPECT_EQ(e.xor_, *f.imagem);
    EXPECT_EQ(e.and_.size(), 4u * 32);  // rows of 32 bits, padded to 2 bytes
    EXPECT_TRUE(std::all_of(e.and_.begin(), e.and_.end(), [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> imagem(32 * 32 * 4);
    ASSERT_TRUE(freerdp_image_copy_from_pointer_data(imagem.data(), PIXEL_FORMAT_BGRA32, 32 * 4, 0, 0, 32, 32,
                                                     e.xor_.data(), static_cast<UINT32>(e.xor_.size()), e.and_.data(),
                                                     static_cast<UINT32>(e.and_.size()), e.bpp, nullptr));
    size_t diferentes = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const auto p = pixel(x, y, 0);
            const uint8_t* q = imagem.data() + (size_t{y} * 32 + x) * 4;
            diferentes += !std::equal(p.begin(), p.end(), q);
        }
    EXPECT_EQ(diferentes, 0u);
}

// The same shape again (even in another buffer) is named by its cache index; another
// shape takes another index. The cache outlives a reiniciar.
TEST(CodificadorPonteiro, FormaConhecidaVemDoCache) {
    ParCodificador par(sem_cliente());
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    cod.reiniciar();
    ASSERT_TRUE(cod.enviar(forma(32, 32, 1, 1)).ok());
    ASSERT_TRUE(cod.enviar(forma(24, 24, 2, 2, 9)).ok());
    ASSERT_TRUE(cod.enviar(forma(32, 32, 1, 1)).ok());
    cod.reiniciar();
    ASSERT_TRUE(cod.enviar(forma(24, 24, 2, 2, 9)).ok());
    const auto& ev = par.eventos();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].tipo, Evento::Tipo::Novo);
    EXPECT_EQ(ev[1].tipo, Evento::Tipo::Novo);
    EXPECT_NE(ev[0].valor, ev[1].valor);
    EXPECT_EQ(ev[2].tipo, Evento::Tipo::Cache);
    EXPECT_EQ(ev[2].valor, ev[0].valor);
    EXPECT_EQ(ev[3].tipo, Evento::Tipo::Cache);
    EXPECT_EQ(ev[3].valor, ev[1].valor);
    for (const auto& e : ev) {
        EXPECT_TRUE(e.aceito);
        EXPECT_LT(e.valor, 20u);
    }
}

TEST(CodificadorPonteiro, OcultoEPadraoSaoPonteirosDoSistema) {
    ParCodificador par(sem_cliente());
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    ASSERT_TRUE(cod.enviar(captura::PonteiroOculto{}).ok());
    ASSERT_TRUE(cod.enviar(cursor::PonteiroPadrao{}).ok());
    const auto& ev = par.eventos();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].tipo, Evento::Tipo::Sistema);
    EXPECT_EQ(ev[0].valor, uint32_t{SYSPTR_NULL});
    EXPECT_EQ(ev[1].tipo, Evento::Tipo::Sistema);
    EXPECT_EQ(ev[1].valor, uint32_t{SYSPTR_DEFAULT});
    EXPECT_TRUE(ev[0].aceito && ev[1].aceito);
}

// What a shape goes out as, by its size and what the client announced; the library's
// sender takes every one.
TEST(CodificadorPonteiro, TamanhoEscolheOTipo) {
    struct Caso {
        uint16_t lado;
        uint32_t grande;  // LargePointerFlag
        uint32_t cache;
        uint32_t limite;  // MultifragMaxRequestSize
        Evento::Tipo tipo;
    };
    using T = Evento::Tipo;
    const Caso casos[] = {
        {32, 0, 20, 65535, T::Novo},      {48, 0, 20, 65535, T::Sistema},    {48, 1, 20, 65535, T::Novo},
        {96, 1, 20, 65535, T::Novo},      {96, 1, 20, 16256, T::Sistema},    {128, 1, 20, 0x3F0000, T::Sistema},
        {128, 3, 20, 0x3F0000, T::Grande}, {128, 3, 20, 65535, T::Sistema}, {32, 3, 0, 65535, T::Sistema},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(::testing::Message() << "lado " << c.lado << " grande " << c.grande << " cache " << c.cache
                                          << " limite " << c.limite);
        OpcoesPar o = sem_cliente();
        o.multifrag = c.limite;
        o.ponteiro_grande = c.grande;
        o.cache_ponteiros = c.cache;
        ParCodificador par(o);
        ASSERT_EQ(par.falha(), "");
        Codificador cod(par.contexto());
        const auto f = forma(c.lado, c.lado, 3, 3);
        ASSERT_TRUE(cod.enviar(f).ok());
        ASSERT_EQ(par.eventos().size(), 1u);
        const Evento& e = par.eventos()[0];
        EXPECT_EQ(e.tipo, c.tipo);
        EXPECT_TRUE(e.aceito);
        if (c.tipo == Evento::Tipo::Sistema) {
            EXPECT_EQ(e.valor, uint32_t{SYSPTR_DEFAULT});
        }
        if (c.tipo == Evento::Tipo::Novo || c.tipo == Evento::Tipo::Grande) {
            EXPECT_EQ(e.bpp, 32u);
            EXPECT_EQ(e.largura, c.lado);
            EXPECT_EQ(e.xor_, *f.imagem);
            EXPECT_EQ(e.and_.size(), size_t{(c.lado + 15u) / 16 * 2} * c.lado);
        }
    }
}

// A shape whose image does not match its size is not sent as it stands.
TEST(CodificadorPonteiro, FormaIncoerenteViraPadrao) {
    ParCodificador par(sem_cliente());
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    auto f = forma(16, 16, 0, 0);
    f.imagem = std::make_shared<std::vector<uint8_t>>(16 * 16 * 4 - 4);
    ASSERT_TRUE(cod.enviar(f).ok());
    ASSERT_EQ(par.eventos().size(), 1u);
    EXPECT_EQ(par.eventos()[0].tipo, Evento::Tipo::Sistema);
    EXPECT_EQ(par.eventos()[0].valor, uint32_t{SYSPTR_DEFAULT});
}
