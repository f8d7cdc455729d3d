// The encoder against the library's own sender and the client library's decoder: what the
// client would show is compared with what was captured.
#include <freerdp/freerdp.h>
#include <freerdp/codec/color.h>
#include <freerdp/pointer.h>
#include <freerdp/settings.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codificador_freerdp.hpp"
#include "par_codificador.hpp"

using namespace zarvo;
using zarvo::servidor::rdp::Codificador;
using zarvo::teste::Evento;
using zarvo::teste::OpcoesPar;
using zarvo::teste::ParCodificador;

namespace {

enum class Padrao { Gradiente, Ruido, Cores };

const char* nome(Padrao p) {
    switch (p) {
        case Padrao::Gradiente: return "gradiente";
        case Padrao::Ruido: return "ruido";
        case Padrao::Cores: return "cores";
    }
    return "?";
}

// B, G, R of pixel (x, y) of the desktop in each pattern; the fourth byte is always junk.
std::array<uint8_t, 3> cor(Padrao p, uint32_t x, uint32_t y, std::mt19937& aleatorio) {
    switch (p) {
        case Padrao::Gradiente:
            return {static_cast<uint8_t>(x / 8), static_cast<uint8_t>(y / 5), static_cast<uint8_t>((x + y) / 12)};
        case Padrao::Ruido: {
            const uint32_t v = aleatorio();
            return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
        }
        case Padrao::Cores:
            // Blocks of pure red, green and blue: a swap of red and blue shows at once.
            switch ((x / 16 + y / 16) % 3) {
                case 0: return {0, 0, 255};
                case 1: return {0, 255, 0};
                default: return {255, 0, 0};
            }
    }
    return {};
}

captura::Bitmap bitmap(uint16_t x, uint16_t y, uint16_t w, uint16_t h, Padrao p, uint32_t semente = 1) {
    std::mt19937 aleatorio(semente);
    auto dados = std::make_shared<std::vector<uint8_t>>(size_t{w} * h * 4);
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i) {
            const auto c = cor(p, x + i, y + j, aleatorio);
            uint8_t* px = dados->data() + (size_t{j} * w + i) * 4;
            px[0] = c[0];
            px[1] = c[1];
            px[2] = c[2];
            px[3] = static_cast<uint8_t>(aleatorio());
        }
    return {x, y, w, h, captura::pixels(dados)};
}

struct Diferenca {
    size_t pixels = 0;  // pixels with any colour byte different
    int maximo = 0;     // largest difference of one byte
    double media = 0;   // mean difference a byte
};

// The client's desktop against the bitmap, over the bitmap's area cut to w x h.
Diferenca comparar(const ParCodificador& par, const captura::Bitmap& b, uint32_t w, uint32_t h) {
    Diferenca d;
    size_t bytes = 0;
    double soma = 0;
    for (uint32_t j = 0; j < b.altura && b.y + j < h; ++j)
        for (uint32_t i = 0; i < b.largura && b.x + i < w; ++i) {
            const uint8_t* de = b.dados->data() + (size_t{j} * b.largura + i) * 4;
            const uint8_t* no = par.tela() + size_t{b.y + j} * par.passo_tela() + size_t{b.x + i} * 4;
            bool diferente = false;
            for (int k = 0; k < 3; ++k) {
                const int e = std::abs(int{de[k]} - int{no[k]});
                diferente |= e != 0;
                d.maximo = std::max(d.maximo, e);
                soma += e;
                ++bytes;
            }
            d.pixels += diferente;
        }
    d.media = bytes ? soma / bytes : 0;
    return d;
}

// Pixels drawn outside the area (x, y, w, h) of a w_tela x h_tela desktop.
size_t fora(const ParCodificador& par, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t w_tela,
            uint32_t h_tela) {
    size_t n = 0;
    for (uint32_t j = 0; j < h_tela; ++j)
        for (uint32_t i = 0; i < w_tela; ++i) {
            if (i >= x && i < x + w && j >= y && j < y + h) continue;
            const uint8_t* p = par.tela() + size_t{j} * par.passo_tela() + size_t{i} * 4;
            n += (p[0] | p[1] | p[2]) != 0;
        }
    return n;
}

size_t contar(const std::vector<Evento>& eventos, Evento::Tipo tipo) {
    return std::count_if(eventos.begin(), eventos.end(), [&](const Evento& e) { return e.tipo == tipo; });
}

struct Area {
    uint16_t x, y, w, h;
};

const Area AREAS[] = {{0, 0, 1, 1}, {3, 5, 65, 63}, {100, 50, 130, 70}, {0, 0, 1920, 1080}};

}  // namespace

// Every pixel arrives exact, colours in place, nothing drawn outside; for each way the
// planes can be sent (without alpha; with alpha to a client with or without the
// colour-fidelity flag, which decides how it reads them).
TEST(Codificador, PlanarChegaExato) {
    struct Modo {
        bool sem_alfa, fidelidade;
    };
    for (const Modo modo : {Modo{true, true}, Modo{true, false}, Modo{false, true}, Modo{false, false}}) {
        for (const Area& a : AREAS) {
            for (Padrao p : {Padrao::Gradiente, Padrao::Ruido, Padrao::Cores}) {
                SCOPED_TRACE(::testing::Message() << "sem_alfa " << modo.sem_alfa << " fidelidade " << modo.fidelidade
                                                  << " " << a.w << "x" << a.h << "+" << a.x << "+" << a.y << " "
                                                  << nome(p));
                OpcoesPar o;
                o.sem_alfa = modo.sem_alfa;
                o.fidelidade = modo.fidelidade;
                ParCodificador par(o);
                ASSERT_EQ(par.falha(), "");
                Codificador cod(par.contexto());
                cod.reiniciar();
                const auto b = bitmap(a.x, a.y, a.w, a.h, p);
                const auto r = cod.enviar(b);
                ASSERT_TRUE(r.ok()) << r.erro().texto();
                ASSERT_GE(contar(par.eventos(), Evento::Tipo::Bitmap), 1u);
                EXPECT_EQ(contar(par.eventos(), Evento::Tipo::Superficie), 0u);
                const auto d = comparar(par, b, 1920, 1080);
                EXPECT_EQ(d.pixels, 0u) << "erro maximo " << d.maximo;
                EXPECT_EQ(fora(par, a.x, a.y, a.w, a.h, 1920, 1080), 0u);
            }
        }
    }
}

// Each update stays under the client's limit (the library's sender refuses any that does
// not), tiles are at most 64 x 64, and the picture is still exact.
TEST(Codificador, PlanarRespeitaOLimiteDoCliente) {
    for (uint32_t limite : {5000u, 20000u, 65535u}) {
        for (Padrao p : {Padrao::Ruido, Padrao::Gradiente}) {
            SCOPED_TRACE(::testing::Message() << "limite " << limite << " " << nome(p));
            OpcoesPar o;
            o.multifrag = limite;
            ParCodificador par(o);
            ASSERT_EQ(par.falha(), "");
            Codificador cod(par.contexto());
            cod.reiniciar();
            const auto b = bitmap(0, 0, 1920, 1080, p, limite);
            const auto r = cod.enviar(b);
            ASSERT_TRUE(r.ok()) << r.erro().texto();
            const auto& ev = par.eventos();
            EXPECT_GT(ev.size(), p == Padrao::Ruido ? 1920u * 1080 * 3 / limite : 0u);
            size_t pecas = 0;
            for (const auto& e : ev) {
                ASSERT_EQ(e.tipo, Evento::Tipo::Bitmap);
                EXPECT_TRUE(e.aceito);
                EXPECT_LE(e.bytes, limite);
                for (const auto& q : e.areas) {
                    EXPECT_LE(q[2] - q[0] + 1, 64u);
                    EXPECT_LE(q[3] - q[1] + 1, 64u);
                }
                pecas += e.pecas;
            }
            EXPECT_GE(pecas, 510u);
            EXPECT_EQ(comparar(par, b, 1920, 1080).pixels, 0u);
        }
    }
}

// The picture is cut to the desktop the client has; what lies beyond it is not sent.
TEST(Codificador, RecortaNaTelaDoCliente) {
    for (bool rfx : {false, true}) {
        SCOPED_TRACE(rfx ? "remotefx" : "planar");
        OpcoesPar o;
        o.largura = 100;
        o.altura = 80;
        o.remotefx = rfx;
        ParCodificador par(o);
        ASSERT_EQ(par.falha(), "");
        Codificador cod(par.contexto());
        cod.reiniciar();
        const auto b = bitmap(80, 60, 64, 64, Padrao::Gradiente);
        ASSERT_TRUE(cod.enviar(b).ok());
        ASSERT_FALSE(par.eventos().empty());
        for (const auto& e : par.eventos()) {
            for (const auto& q : e.areas) {
                EXPECT_GE(q[0], 80u);
                EXPECT_GE(q[1], 60u);
                // Bitmap areas end inclusive, surface areas exclusive.
                EXPECT_LE(q[2], rfx ? 100u : 99u);
                EXPECT_LE(q[3], rfx ? 80u : 79u);
            }
        }
        const auto d = comparar(par, b, 100, 80);
        EXPECT_LE(d.maximo, rfx ? 8 : 0);
        par.eventos().clear();
        ASSERT_TRUE(cod.enviar(bitmap(100, 0, 10, 10, Padrao::Gradiente)).ok());
        EXPECT_TRUE(par.eventos().empty());
    }
}

// RemoteFX is lossy: a smooth picture within a small tolerance, colours in place.
TEST(Codificador, RemoteFxDentroDaTolerancia) {
    for (const Area& a : AREAS) {
        for (Padrao p : {Padrao::Gradiente, Padrao::Cores}) {
            SCOPED_TRACE(::testing::Message() << a.w << "x" << a.h << "+" << a.x << "+" << a.y << " " << nome(p));
            OpcoesPar o;
            o.remotefx = true;
            o.multifrag = 0x3F0000;
            ParCodificador par(o);
            ASSERT_EQ(par.falha(), "");
            Codificador cod(par.contexto());
            cod.reiniciar();
            const auto b = bitmap(a.x, a.y, a.w, a.h, p);
            const auto r = cod.enviar(b);
            ASSERT_TRUE(r.ok()) << r.erro().texto();
            EXPECT_EQ(contar(par.eventos(), Evento::Tipo::Bitmap), 0u);
            ASSERT_GE(contar(par.eventos(), Evento::Tipo::Superficie), 1u);
            for (const auto& e : par.eventos()) {
                EXPECT_TRUE(e.aceito);
                EXPECT_EQ(e.valor, uint32_t{RDP_CODEC_ID_REMOTEFX});
            }
            const auto d = comparar(par, b, 1920, 1080);
            if (p == Padrao::Gradiente) {
                EXPECT_LE(d.maximo, 8);
            } else {
                // Sharp edges ring, but a swap of red and blue would be off by 255 nearly everywhere.
                EXPECT_LE(d.media, 12.0);
            }
            EXPECT_EQ(fora(par, a.x, a.y, a.w, a.h, 1920, 1080), 0u);
        }
    }
}

// A frame bigger than the limit goes out in several surface bits, each within it; a tile
// that could not fit one update alone sends the picture as planar tiles instead.
TEST(Codificador, RemoteFxRespeitaOLimiteDoCliente) {
    struct Caso {
        uint32_t limite;
        Padrao padrao;
        bool planar;
    };
    for (const Caso c : {Caso{65535, Padrao::Ruido, false}, Caso{20000, Padrao::Gradiente, false},
                         Caso{4096, Padrao::Ruido, true}}) {
        SCOPED_TRACE(::testing::Message() << "limite " << c.limite << " " << nome(c.padrao));
        OpcoesPar o;
        o.remotefx = true;
        o.multifrag = c.limite;
        ParCodificador par(o);
        ASSERT_EQ(par.falha(), "");
        Codificador cod(par.contexto());
        cod.reiniciar();
        const auto b = bitmap(0, 0, c.planar ? 300 : 1920, c.planar ? 200 : 1080, c.padrao, c.limite);
        const auto r = cod.enviar(b);
        ASSERT_TRUE(r.ok()) << r.erro().texto();
        const auto& ev = par.eventos();
        EXPECT_EQ(contar(ev, Evento::Tipo::Superficie) == 0, c.planar);
        EXPECT_EQ(contar(ev, Evento::Tipo::Bitmap) > 0, c.planar);
        if (!c.planar) {
            EXPECT_GT(ev.size(), 1u);
        }
        for (const auto& e : ev) {
            EXPECT_TRUE(e.aceito);
            EXPECT_LE(e.bytes, c.limite);
        }
        const auto d = comparar(par, b, 1920, 1080);
        if (c.planar) {
            EXPECT_EQ(d.pixels, 0u);
        } else {
            EXPECT_LE(d.media, c.padrao == Padrao::Ruido ? 8.0 : 2.0);
        }
    }
}

// With frame markers announced, each picture is one frame between begin and end.
TEST(Codificador, RemoteFxEmQuadrosMarcados) {
    OpcoesPar o;
    o.remotefx = true;
    o.marcas = true;
    o.multifrag = 65535;
    ParCodificador par(o);
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    cod.reiniciar();
    for (uint32_t quadro = 1; quadro <= 2; ++quadro) {
        par.eventos().clear();
        ASSERT_TRUE(cod.enviar(bitmap(0, 0, 640, 480, Padrao::Ruido, quadro)).ok());
        const auto& ev = par.eventos();
        ASSERT_GE(ev.size(), 4u);  // several surface bits between the markers
        EXPECT_EQ(ev.front().tipo, Evento::Tipo::Marca);
        EXPECT_EQ(ev.front().valor, uint32_t{SURFACECMD_FRAMEACTION_BEGIN});
        EXPECT_EQ(ev.back().tipo, Evento::Tipo::Marca);
        EXPECT_EQ(ev.back().valor, uint32_t{SURFACECMD_FRAMEACTION_END});
        EXPECT_EQ(ev.front().id, quadro);
        EXPECT_EQ(ev.back().id, quadro);
        for (size_t i = 1; i + 1 < ev.size(); ++i) {
            EXPECT_EQ(ev[i].tipo, Evento::Tipo::Superficie);
        }
        for (const auto& e : ev) EXPECT_TRUE(e.aceito);
    }
}

// After a resize the client's decoder starts afresh; after reiniciar the picture at the new
// size decodes there (RemoteFX needs its stream headers again) and is cut to the new size.
TEST(Codificador, ReiniciarAposRedimensionar) {
    for (bool rfx : {false, true}) {
        SCOPED_TRACE(rfx ? "remotefx" : "planar");
        OpcoesPar o;
        o.remotefx = rfx;
        o.multifrag = 0x3F0000;
        ParCodificador par(o);
        ASSERT_EQ(par.falha(), "");
        Codificador cod(par.contexto());
        cod.reiniciar();
        ASSERT_TRUE(cod.enviar(bitmap(0, 0, 1920, 1080, Padrao::Gradiente)).ok());

        ASSERT_TRUE(freerdp_settings_set_uint32(par.ajustes(), FreeRDP_DesktopWidth, 800));
        ASSERT_TRUE(freerdp_settings_set_uint32(par.ajustes(), FreeRDP_DesktopHeight, 600));
        ASSERT_TRUE(par.novo_cliente(800, 600)) << par.falha();
        cod.reiniciar();
        par.eventos().clear();
        const auto b = bitmap(0, 0, 1000, 700, Padrao::Gradiente, 7);
        ASSERT_TRUE(cod.enviar(b).ok());
        for (const auto& e : par.eventos())
            for (const auto& q : e.areas) {
                EXPECT_LE(q[2], 800u);
                EXPECT_LE(q[3], 600u);
            }
        const auto d = comparar(par, b, 800, 600);
        EXPECT_LE(d.maximo, rfx ? 8 : 0);
    }
}

TEST(Codificador, NovoTamanhoNaoEnviaNada) {
    ParCodificador par;
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    EXPECT_TRUE(cod.enviar(captura::NovoTamanho{800, 600}).ok());
    EXPECT_TRUE(par.eventos().empty());
}

TEST(Codificador, BitmapIncompletoEErro) {
    ParCodificador par;
    ASSERT_EQ(par.falha(), "");
    Codificador cod(par.contexto());
    auto b = bitmap(0, 0, 10, 10, Padrao::Gradiente);
    b.dados = captura::pixels(std::make_shared<std::vector<uint8_t>>(10 * 10 * 4 - 1));
    EXPECT_FALSE(cod.enviar(b).ok());
    b.dados = nullptr;
    EXPECT_FALSE(cod.enviar(b).ok());
    EXPECT_TRUE(par.eventos().empty());
}
