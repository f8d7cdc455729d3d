// The served picture end to end: the agent itself serves an Xvfb desktop, our libfreerdp
// client connects with NLA pinned to the banner's fingerprint, and what it decodes is
// compared with the desktop as X shows it: pixel for pixel with planar bitmaps, within a
// tolerance with RemoteFX. Also the pointer shape, input reaching a window of the served
// desktop, and a client that stops reading while others are refused.
#include <gtest/gtest.h>
// After GoogleTest: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/entrada_janela.hpp"
#include "apoio/espera.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "acesso_rdp.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

constexpr int LARGURA = 1024;
constexpr int ALTURA = 768;

struct Retangulo {
    int x = 0, y = 0, largura = 0, altura = 0;
    bool contem(int px, int py) const { return px >= x && py >= y && px < x + largura && py < y + altura; }
};

// An X client of the test drawing into a window that covers the served desktop.
class Desenho {
public:
    explicit Desenho(const std::string& display) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) throw std::runtime_error("display " + display + " nao abre");
        const int tela = DefaultScreen(dpy_);
        raiz_ = RootWindow(dpy_, tela);
        largura_ = DisplayWidth(dpy_, tela);
        altura_ = DisplayHeight(dpy_, tela);
        XSetWindowAttributes atr{};
        atr.override_redirect = True;
        atr.background_pixel = 0;
        atr.event_mask = StructureNotifyMask;
        janela_ = XCreateWindow(dpy_, raiz_, 0, 0, static_cast<unsigned>(largura_), static_cast<unsigned>(altura_), 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWEventMask, &atr);
        gc_ = XCreateGC(dpy_, janela_, 0, nullptr);
        XMapRaised(dpy_, janela_);
        XEvent e;
        XWindowEvent(dpy_, janela_, StructureNotifyMask, &e);
        while (e.type != MapNotify) XWindowEvent(dpy_, janela_, StructureNotifyMask, &e);
        XSync(dpy_, False);
    }
    ~Desenho() {
        XFreeGC(dpy_, gc_);
        XCloseDisplay(dpy_);
    }
    Desenho(const Desenho&) = delete;
    Desenho& operator=(const Desenho&) = delete;

    Display* dpy() const { return dpy_; }
    Window janela() const { return janela_; }
    int largura() const { return largura_; }
    int altura() const { return altura_; }

    void retangulo(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(dpy_, gc_, rgb);
        XFillRectangle(dpy_, janela_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(dpy_, False);
    }
    void preencher(unsigned long rgb) { retangulo(0, 0, largura_, altura_, rgb); }

    // After the screen changed size: the window follows it.
    void acompanhar_tamanho() {
        Window r = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, borda = 0, prof = 0;
        XGetGeometry(dpy_, raiz_, &r, &x, &y, &w, &h, &borda, &prof);
        largura_ = static_cast<int>(w);
        altura_ = static_cast<int>(h);
        XResizeWindow(dpy_, janela_, w, h);
        XSync(dpy_, False);
    }

    // Any picture given pixel by pixel (0xRRGGBB), put with one request.
    template <class F>
    void imagem(F cor) {
        char* dados = static_cast<char*>(std::malloc(static_cast<std::size_t>(largura_) * altura_ * 4));
        XImage* im = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0, dados,
                                  static_cast<unsigned>(largura_), static_cast<unsigned>(altura_), 32, 0);
        for (int y = 0; y < altura_; ++y)
            for (int x = 0; x < largura_; ++x) XPutPixel(im, x, y, cor(x, y));
        XPutImage(dpy_, janela_, gc_, im, 0, 0, 0, 0, static_cast<unsigned>(largura_), static_cast<unsigned>(altura_));
        XDestroyImage(im);
        XSync(dpy_, False);
    }
    void gradiente() {
        imagem([&](int x, int y) {
            const unsigned long r = static_cast<unsigned long>(x * 255 / (largura_ - 1));
            const unsigned long g = static_cast<unsigned long>(y * 255 / (altura_ - 1));
            const unsigned long b = static_cast<unsigned long>((x + y) & 0xFF);
            return r << 16 | g << 8 | b;
        });
    }

    // The agent's notice, where it is shown: it changes by itself (its clock), so picture
    // comparisons leave it out.
    std::optional<Retangulo> aviso() const {
        Window r = 0, pai = 0, *filhos = nullptr;
        unsigned n = 0;
        std::optional<Retangulo> achado;
        if (!XQueryTree(dpy_, raiz_, &r, &pai, &filhos, &n)) return achado;
        for (unsigned i = 0; i < n && !achado; ++i) {
            XClassHint classe{};
            if (!XGetClassHint(dpy_, filhos[i], &classe)) continue;
            XWindowAttributes a{};
            if (classe.res_class && std::string(classe.res_class) == "ZarvoAvisoAcesso" &&
                XGetWindowAttributes(dpy_, filhos[i], &a) && a.map_state == IsViewable) {
                achado = Retangulo{a.x, a.y, a.width, a.height};
            }
            if (classe.res_name) XFree(classe.res_name);
            if (classe.res_class) XFree(classe.res_class);
        }
        if (filhos) XFree(filhos);
        return achado;
    }

    // The whole screen as X shows it, as B, G, R, X bytes.
    std::vector<uint8_t> tela() const {
        XImage* im = XGetImage(dpy_, raiz_, 0, 0, static_cast<unsigned>(largura_), static_cast<unsigned>(altura_),
                               AllPlanes, ZPixmap);
        std::vector<uint8_t> r(static_cast<std::size_t>(largura_) * altura_ * 4);
        for (int y = 0; y < altura_; ++y) {
            for (int x = 0; x < largura_; ++x) {
                const unsigned long p = XGetPixel(im, x, y);
                uint8_t* d = &r[(static_cast<std::size_t>(y) * largura_ + x) * 4];
                d[0] = p & 0xFF;
                d[1] = (p >> 8) & 0xFF;
                d[2] = (p >> 16) & 0xFF;
                d[3] = 0;
            }
        }
        XDestroyImage(im);
        return r;
    }

private:
    Display* dpy_ = nullptr;
    Window raiz_ = 0;
    Window janela_ = 0;
    GC gc_ = nullptr;
    int largura_ = 0;
    int altura_ = 0;
};

// What a codec may change: planar none at all; RemoteFX a little everywhere and more at
// hard edges. A swapped channel or a misplaced tile is far beyond both bounds.
struct Tolerancia {
    int maxima = 0;
    double media = 0;
};
constexpr Tolerancia EXATA{0, 0};
constexpr Tolerancia REMOTEFX{40, 3.0};

struct Diferenca {
    int maxima = 0;          // the largest difference of one channel
    double media = 0;        // that difference averaged over the pixels compared
    long pixels = 0;         // pixels that differ at all
    int x = -1, y = -1;      // the first of them
    std::string texto() const {
        return "diferenca maxima " + std::to_string(maxima) + ", media " + std::to_string(media) + ", " +
               std::to_string(pixels) +
               " pixels diferentes, o primeiro em " + std::to_string(x) + "," + std::to_string(y);
    }
};

Diferenca comparar(const Quadro& q, const std::vector<uint8_t>& tela, int largura, int altura,
                   const std::optional<Retangulo>& fora) {
    Diferenca d;
    if (q.largura != largura || q.altura != altura) {
        d.maxima = 255;
        d.pixels = -1;
        return d;
    }
    long comparados = 0;
    double soma = 0;
    for (std::size_t i = 0; i < tela.size(); i += 4) {
        const int px = static_cast<int>((i / 4) % static_cast<std::size_t>(largura));
        const int py = static_cast<int>((i / 4) / static_cast<std::size_t>(largura));
        if (fora && fora->contem(px, py)) continue;
        ++comparados;
        int m = 0;
        for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(q.bgrx[i + c]) - int(tela[i + c])));
        if (m == 0) continue;
        soma += m;
        if (d.pixels++ == 0) {
            d.x = px;
            d.y = py;
        }
        d.maxima = std::max(d.maxima, m);
    }
    d.media = comparados > 0 ? soma / static_cast<double>(comparados) : 0;
    return d;
}

std::filesystem::path artefatos() {
    const auto p = pasta_binarios().parent_path() / "artefatos";
    std::filesystem::create_directories(p);
    return p;
}

// How a picture is checked.
struct Conferencia {
    Tolerancia tolerancia = EXATA;
    // The agent's notice and this many pixels around it are left out (a lossy codec smears
    // the notice's edges a little into its neighbours).
    int margem = 0;
    std::chrono::milliseconds prazo = 30s;
    // Only this top-left part of the desktop (a client kept at its old size).
    std::optional<std::pair<int, int>> recorte;
};

std::vector<uint8_t> recortar(const std::vector<uint8_t>& tela, int largura, int w, int h) {
    std::vector<uint8_t> r(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(&r[static_cast<std::size_t>(y) * w * 4], &tela[static_cast<std::size_t>(y) * largura * 4],
                    static_cast<std::size_t>(w) * 4);
    return r;
}

// Waits until the client's picture matches the desktop as `c` says. The desktop is read
// again each round.
::testing::AssertionResult mostra_a_tela(ClienteRdp& cliente, const Desenho& d, const std::string& nome,
                                         Conferencia c = {}) {
    const auto fim = std::chrono::steady_clock::now() + c.prazo;
    Diferenca ultima;
    std::vector<uint8_t> tela;
    int w = 0, h = 0;
    while (std::chrono::steady_clock::now() < fim) {
        tela = d.tela();
        w = d.largura();
        h = d.altura();
        if (c.recorte && c.recorte->first <= w && c.recorte->second <= h) {
            tela = recortar(tela, w, c.recorte->first, c.recorte->second);
            w = c.recorte->first;
            h = c.recorte->second;
        }
        auto fora = d.aviso();
        if (fora) *fora = {fora->x - c.margem, fora->y - c.margem, fora->largura + 2 * c.margem, fora->altura + 2 * c.margem};
        const auto q = cliente.esperar(
            [&](const Quadro& q) {
                ultima = comparar(q, tela, w, h, fora);
                return ultima.maxima <= c.tolerancia.maxima && ultima.media <= c.tolerancia.media;
            },
            1500ms);
        if (q) return ::testing::AssertionSuccess();
        if (!cliente.conectado()) break;
    }
    (void)cliente.quadro().salvar_ppm((artefatos() / (nome + "-cliente.ppm")).string());
    Quadro t{w, h, tela};
    (void)t.salvar_ppm((artefatos() / (nome + "-tela.ppm")).string());
    const auto n = cliente.contadores();
    return ::testing::AssertionFailure() << nome << ": " << ultima.texto() << "; " << n.atualizacoes
                                         << " atualizacoes, " << n.quadros << " quadros, " << n.bytes_recebidos
                                         << " bytes recebidos"
                                         << (cliente.conectado() ? "" : "; desconectado: " + cliente.motivo_fim());
}

long vmrss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string linha; std::getline(f, linha);) {
        if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
    }
    return -1;
}

// The agent serving a desktop of the test, with an ATIVO master record, as the channel
// leaves it after an "abrir master".
class AgenteServindo : public ::testing::Test {
protected:
    void subir(const std::string& display) {
        agente_ = std::make_unique<AgenteTeste>(display);
        ASSERT_TRUE(agente_->iniciar());
        ASSERT_TRUE(agente_->gravar_ativo(7));
    }

    std::string log() const { return agente_->log(); }

    OpcoesClienteRdp opcoes(bool remotefx = false, bool redimensionar = true) const {
        auto o = opcoes_do_agente(*agente_, 800, 600);  // the server answers with its own size
        o.remotefx = remotefx;
        o.redimensionar = redimensionar;
        return o;
    }

    std::unique_ptr<ClienteRdp> conectar(bool remotefx = false, bool redimensionar = true) {
        auto c = std::make_unique<ClienteRdp>(opcoes(remotefx, redimensionar));
        auto r = c->conectar();
        EXPECT_TRUE(r) << r.erro().texto() << "\n" << log();
        if (!r) return nullptr;
        return c;
    }

    std::unique_ptr<AgenteTeste> agente_;
};

// On an Xvfb of its own.
class Imagem : public AgenteServindo {
protected:
    void SetUp() override { subir(pc_.display()); }
    ServidorX pc_ = ServidorX::xvfb(LARGURA, ALTURA);
};

// On an Xephyr in an Xvfb, which can change size.
class ImagemRedimensionavel : public AgenteServindo {
protected:
    void SetUp() override { subir(pc_.display()); }

    // As a user would: Xephyr's window on the outer display.
    void redimensionar(int largura, int altura) {
        std::string janela;
        esperar_que([&] {
            auto r = executar({"xdotool", "search", "--class", "Xephyr"}, {.ambiente = {{"DISPLAY", externo_.display()}}},
                              10s);
            janela = r.saida.substr(0, r.saida.find('\n'));
            return !janela.empty();
        }, 10s);
        ASSERT_FALSE(janela.empty());
        ASSERT_EQ(executar({"xdotool", "windowsize", janela, std::to_string(largura), std::to_string(altura)},
                           {.ambiente = {{"DISPLAY", externo_.display()}}}, 10s)
                      .status,
                  0);
    }

    ServidorX externo_ = ServidorX::xvfb(1024, 768);
    ServidorX pc_ = ServidorX::xephyr(externo_.display(), 800, 600);
};

// Whole-desktop changes and small ones, each checked against the desktop.
void pintar_e_conferir(ClienteRdp& c, Desenho& d, Conferencia conf, const std::string& nome) {
    ASSERT_TRUE(mostra_a_tela(c, d, nome + "-inicial", conf));
    struct Passo {
        const char* nome;
        std::function<void()> pintar;
    };
    const std::vector<Passo> passos = {
        {"vermelho", [&] { d.preencher(0xFF0000); }},
        {"verde", [&] { d.preencher(0x00FF00); }},
        {"azul", [&] { d.preencher(0x0000FF); }},
        {"cinza", [&] { d.preencher(0x808080); }},
        {"gradiente", [&] { d.gradiente(); }},
        {"um-pixel", [&] { d.retangulo(500, 300, 1, 1, 0xFFFFFF); }},
        {"quadradinho", [&] { d.retangulo(10, 10, 3, 3, 0x123456); }},
        {"faixa-no-canto", [&] { d.retangulo(LARGURA - 17, ALTURA - 5, 17, 5, 0xFEDCBA); }},
        {"retangulo-entre-ladrilhos", [&] { d.retangulo(60, 60, 70, 70, 0x00FFFF); }},
        {"branco", [&] { d.preencher(0xFFFFFF); }},
    };
    for (const auto& p : passos) {
        p.pintar();
        EXPECT_TRUE(mostra_a_tela(c, d, nome + "-" + p.nome, conf));
    }
}

}  // namespace

TEST_F(Imagem, BitmapsPlanaresIguaisAoDesktop) {
    Desenho d(pc_.display());
    auto c = conectar(false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->quadro().largura, LARGURA);
    EXPECT_EQ(c->quadro().altura, ALTURA);
    pintar_e_conferir(*c, d, {}, "planar");
    EXPECT_TRUE(c->conectado());
    // A client without RemoteFX gets bitmap updates only.
    EXPECT_GT(c->contadores().bitmaps, 0u);
    EXPECT_EQ(c->contadores().superficies, 0u);
}

TEST_F(Imagem, RemoteFxDentroDaTolerancia) {
    Desenho d(pc_.display());
    auto c = conectar(true);
    ASSERT_TRUE(c);
    pintar_e_conferir(*c, d, {.tolerancia = REMOTEFX, .margem = 16}, "remotefx");
    EXPECT_TRUE(c->conectado());
    // A client that announces RemoteFX gets surface bits, not bitmaps.
    EXPECT_GT(c->contadores().superficies, 0u);
    EXPECT_EQ(c->contadores().bitmaps, 0u);
}

TEST_F(Imagem, ClienteSoAceitaOCertificadoDaImpressao) {
    // Another certificate's fingerprint: refused before any login.
    auto o = opcoes();
    o.impressao.back() = o.impressao.back() == '0' ? '1' : '0';
    ClienteRdp outro(o);
    auto r = outro.conectar();
    ASSERT_FALSE(r);
    EXPECT_NE(r.erro().texto().find("certificado do servidor recusado"), std::string::npos) << r.erro().texto();
    EXPECT_NE(r.erro().texto().find(agente_->impressao()), std::string::npos) << r.erro().texto();
    // One client at a time: the next is served once the agent has booked this one's end.
    const auto recusado = agente_->esperar_evento("recusado");
    ASSERT_TRUE(recusado) << log();
    EXPECT_EQ((*recusado)["motivo"], "aperto_de_mao");

    // The banner's, in either case, is taken.
    o = opcoes();
    std::transform(o.impressao.begin(), o.impressao.end(), o.impressao.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    ClienteRdp certo(o);
    auto ok = certo.conectar();
    EXPECT_TRUE(ok) << ok.erro().texto();
}

TEST_F(Imagem, FormaDoPonteiroComoOCursorDoX) {
    Desenho d(pc_.display());
    Display* dpy = d.dpy();
    // 16 x 16: the top half foreground, the bottom half background, a transparent 4 x 4
    // block at the bottom right; hot spot (3, 5).
    constexpr int L = 16;
    std::vector<char> fonte(L * L / 8, 0), mascara(L * L / 8, 0);
    for (int y = 0; y < L; ++y) {
        for (int x = 0; x < L; ++x) {
            const int bit = y * L + x;
            if (y < L / 2) fonte[bit / 8] |= static_cast<char>(1 << (bit % 8));
            if (!(x >= 12 && y >= 12)) mascara[bit / 8] |= static_cast<char>(1 << (bit % 8));
        }
    }
    Pixmap pf = XCreateBitmapFromData(dpy, d.janela(), fonte.data(), L, L);
    Pixmap pm = XCreateBitmapFromData(dpy, d.janela(), mascara.data(), L, L);
    XColor frente{}, fundo{};
    frente.red = 0xFFFF;
    fundo.blue = 0xFFFF;
    Cursor forma = XCreatePixmapCursor(dpy, pf, pm, &frente, &fundo, 3, 5);
    std::vector<char> nada(L * L / 8, 0);
    Pixmap pn = XCreateBitmapFromData(dpy, d.janela(), nada.data(), L, L);
    Cursor invisivel = XCreatePixmapCursor(dpy, pn, pn, &frente, &fundo, 0, 0);
    int evento_xfixes = 0, erro_xfixes = 0, maior = 5, menor = 0;
    ASSERT_TRUE(XFixesQueryExtension(dpy, &evento_xfixes, &erro_xfixes));
    XFixesQueryVersion(dpy, &maior, &menor);
    // The middle of the desktop, away from the notice at the top right.
    XWarpPointer(dpy, None, d.janela(), 0, 0, 0, 0, LARGURA / 2, ALTURA / 2);
    XDefineCursor(dpy, d.janela(), forma);
    XSync(dpy, False);

    auto c = conectar(false);
    ASSERT_TRUE(c);
    const auto esperado = [&](int x, int y) -> uint32_t {
        if (x >= 12 && y >= 12) return 0;
        return y < L / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    };
    const auto e_a_forma = [&](const PonteiroRecebido& p) {
        if (p.tipo != PonteiroRecebido::Tipo::Forma || p.largura != L || p.altura != L) return false;
        if (p.x_quente != 3 || p.y_quente != 5) return false;
        for (int y = 0; y < L; ++y) {
            for (int x = 0; x < L; ++x) {
                const uint32_t v = p.argb[static_cast<std::size_t>(y * L + x)];
                const uint32_t e = esperado(x, y);
                // A transparent pixel's colour does not matter.
                if (e == 0 ? (v >> 24) != 0 : v != e) return false;
            }
        }
        return true;
    };
    // The shape as X itself reports it is the one drawn above.
    XFixesCursorImage* x = XFixesGetCursorImage(dpy);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->width, L);
    EXPECT_EQ(x->xhot, 3);
    EXPECT_EQ(static_cast<uint32_t>(x->pixels[0]), 0xFFFF0000u);
    XFree(x);

    const auto p = c->esperar_ponteiro(e_a_forma, 15s);
    EXPECT_TRUE(p) << "tipo " << static_cast<int>(c->ponteiro().tipo) << " " << c->ponteiro().largura << "x"
                   << c->ponteiro().altura << " quente " << c->ponteiro().x_quente << "," << c->ponteiro().y_quente;

    // A cursor with nothing visible hides the pointer; the shape comes back after it.
    XDefineCursor(dpy, d.janela(), invisivel);
    XSync(dpy, False);
    EXPECT_TRUE(c->esperar_ponteiro([](const PonteiroRecebido& p) { return p.tipo == PonteiroRecebido::Tipo::Oculto; },
                                    15s));
    XDefineCursor(dpy, d.janela(), forma);
    XSync(dpy, False);
    EXPECT_TRUE(c->esperar_ponteiro(e_a_forma, 15s));

    XFreeCursor(dpy, forma);
    XFreeCursor(dpy, invisivel);
    XFreePixmap(dpy, pf);
    XFreePixmap(dpy, pm);
    XFreePixmap(dpy, pn);
}

TEST_F(Imagem, TeclasECliquesChegamAJanelaDoDesktop) {
    JanelaTeste janela(pc_.display());
    auto c = conectar(false);
    ASSERT_TRUE(c);
    // Input counts once the connection is active; its first picture shows that.
    ASSERT_TRUE(c->esperar([](const Quadro& q) { return q.largura == LARGURA; }, 15s));

    struct Caso {
        const char* nome;
        std::function<void(ClienteRdp&)> enviar;
        Recebido::Tipo tipo;
        unsigned long keysym;  // keys
        unsigned detalhe;      // buttons
    };
    const std::vector<Caso> casos = {
        {"a", [](ClienteRdp& c) { c.tecla(0x1E, true); c.tecla(0x1E, false); }, Recebido::TeclaDesce, XK_a, 0},
        {"a solta", [](ClienteRdp& c) { c.tecla(0x1E, true); c.tecla(0x1E, false); }, Recebido::TeclaSobe, XK_a, 0},
        {"seta direita (estendida)", [](ClienteRdp& c) { c.tecla(0x4D, true, true); c.tecla(0x4D, false, true); },
         Recebido::TeclaDesce, XK_Right, 0},
        {"6 do teclado numerico (sem estendida)", [](ClienteRdp& c) { c.tecla(0x4D, true); c.tecla(0x4D, false); },
         Recebido::TeclaDesce, XK_KP_Right, 0},
        {"unicode cedilha", [](ClienteRdp& c) { c.unicode(0xE7, true); c.unicode(0xE7, false); }, Recebido::TeclaDesce,
         XK_ccedilla, 0},
        {"botao esquerdo", [](ClienteRdp& c) { c.botao(BotaoRdp::Esquerdo, true, 100, 200); c.botao(BotaoRdp::Esquerdo, false, 100, 200); },
         Recebido::BotaoDesce, 0, 1},
        {"botao do meio", [](ClienteRdp& c) { c.botao(BotaoRdp::Meio, true, 100, 200); c.botao(BotaoRdp::Meio, false, 100, 200); },
         Recebido::BotaoDesce, 0, 2},
        {"botao direito", [](ClienteRdp& c) { c.botao(BotaoRdp::Direito, true, 100, 200); c.botao(BotaoRdp::Direito, false, 100, 200); },
         Recebido::BotaoSobe, 0, 3},
        {"roda para cima", [](ClienteRdp& c) { c.roda(120, false, 100, 200); }, Recebido::BotaoDesce, 0, 4},
        {"roda para baixo", [](ClienteRdp& c) { c.roda(-120, false, 100, 200); }, Recebido::BotaoDesce, 0, 5},
        {"roda para a esquerda", [](ClienteRdp& c) { c.roda(-120, true, 100, 200); }, Recebido::BotaoDesce, 0, 6},
        {"roda para a direita", [](ClienteRdp& c) { c.roda(120, true, 100, 200); }, Recebido::BotaoDesce, 0, 7},
        {"botao X1", [](ClienteRdp& c) { c.botao(BotaoRdp::X1, true, 100, 200); c.botao(BotaoRdp::X1, false, 100, 200); },
         Recebido::BotaoDesce, 0, 8},
        {"botao X2", [](ClienteRdp& c) { c.botao(BotaoRdp::X2, true, 100, 200); c.botao(BotaoRdp::X2, false, 100, 200); },
         Recebido::BotaoDesce, 0, 9},
    };
    for (const auto& caso : casos) {
        janela.limpar();
        caso.enviar(*c);
        const bool visto = janela.esperar(
            [&](const std::vector<Recebido>& r) {
                return std::any_of(r.begin(), r.end(), [&](const Recebido& e) {
                    return e.tipo == caso.tipo && (caso.keysym ? e.keysym == caso.keysym : e.detalhe == caso.detalhe);
                });
            },
            10s);
        EXPECT_TRUE(visto) << caso.nome;
    }

    // Motion lands on the very pixel the client named.
    janela.limpar();
    c->mover(321, 123);
    EXPECT_TRUE(janela.esperar(
        [](const std::vector<Recebido>& r) {
            return std::any_of(r.begin(), r.end(),
                               [](const Recebido& e) { return e.tipo == Recebido::Movimento && e.x == 321 && e.y == 123; });
        },
        10s));
    EXPECT_TRUE(c->conectado());
}

TEST_F(Imagem, ClienteQueParaDeLerNaoPrendeOServidor) {
    Desenho d(pc_.display());
    auto a = conectar(false);
    ASSERT_TRUE(a);
    ASSERT_TRUE(mostra_a_tela(*a, d, "pausa-antes"));

    // A desktop that changes all over, ten times a second, in pictures that do not compress.
    std::atomic<bool> pintando{true};
    std::thread pintor([&, display = pc_.display()] {
        Desenho p(display);
        uint32_t semente = 1;
        while (pintando.load()) {
            p.imagem([&](int, int) {
                semente = semente * 1664525u + 1013904223u;
                return static_cast<unsigned long>(semente >> 8);
            });
            std::this_thread::sleep_for(100ms);
        }
    });

    a->pausar_leitura(true);
    std::vector<long> memoria;
    std::vector<std::string> recusas;
    const auto inicio = std::chrono::steady_clock::now();
    for (int s = 0; s < 20; ++s) {
        if (s == 3 || s == 10 || s == 17) {
            // Another client meanwhile is refused at once, not left hanging.
            auto o = opcoes();
            o.prazo_conexao = 10s;
            ClienteRdp outro(o);
            auto r = outro.conectar();
            recusas.push_back(r ? "conectou" : r.erro().texto());
        }
        memoria.push_back(vmrss_kb(agente_->processo().pid()));
        std::this_thread::sleep_until(inicio + std::chrono::seconds(s + 1));
    }
    pintando = false;
    pintor.join();

    for (const auto& r : recusas) {
        EXPECT_NE(r, "conectou");
        EXPECT_EQ(r.find("passou do prazo"), std::string::npos) << r;
    }
    // Once the socket is full the agent holds what it has: a few frames, never the stream.
    ASSERT_EQ(memoria.size(), 20u);
    const long base = memoria[5];
    const long pico = *std::max_element(memoria.begin() + 5, memoria.end());
    std::string serie;
    for (long m : memoria) serie += std::to_string(m / 1024) + " ";
    EXPECT_GT(base, 0);
    EXPECT_LT(pico - base, 40 * 1024) << "VmRSS (MB) a cada segundo: " << serie;
    RecordProperty("vmrss_mb", serie);

    a->pausar_leitura(false);
    EXPECT_TRUE(a->conectado()) << a->motivo_fim();
    d.preencher(0x336699);
    d.retangulo(100, 100, 50, 50, 0xFFCC00);
    EXPECT_TRUE(mostra_a_tela(*a, d, "pausa-depois", {.prazo = 60s}));
}

TEST_F(ImagemRedimensionavel, ClienteAcompanhaOTamanhoNovo) {
    Desenho d(pc_.display());
    auto c = conectar(false, true);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->quadro().largura, 800);
    d.preencher(0x204080);
    d.retangulo(700, 500, 100, 100, 0xFF00FF);
    ASSERT_TRUE(mostra_a_tela(*c, d, "redimensionar-antes"));

    // Smaller, then larger than the client asked for at the start.
    const std::vector<std::pair<int, int>> tamanhos = {{640, 480}, {960, 720}};
    for (const auto& [l, a] : tamanhos) {
        const auto antes = c->contadores().redimensionamentos;
        redimensionar(l, a);
        ASSERT_TRUE(esperar_que([&] {
            d.acompanhar_tamanho();
            return d.largura() == l && d.altura() == a;
        }, 15s));
        EXPECT_TRUE(c->esperar([&](const Quadro& q) { return q.largura == l && q.altura == a; }, 20s))
            << l << "x" << a << ": o cliente ficou em " << c->quadro().largura << "x" << c->quadro().altura;
        EXPECT_GT(c->contadores().redimensionamentos, antes) << log();
        d.gradiente();
        d.retangulo(l - 10, a - 10, 10, 10, 0xFFFFFF);
        EXPECT_TRUE(mostra_a_tela(*c, d, "redimensionar-" + std::to_string(l)));
    }
    EXPECT_TRUE(c->conectado()) << c->motivo_fim();
}

TEST_F(ImagemRedimensionavel, ClienteSemRedimensionarFicaNoTamanhoAntigo) {
    Desenho d(pc_.display());
    auto c = conectar(false, false);
    ASSERT_TRUE(c);
    ASSERT_TRUE(mostra_a_tela(*c, d, "fixo-antes"));

    redimensionar(1000, 700);
    ASSERT_TRUE(esperar_que([&] {
        d.acompanhar_tamanho();
        return d.largura() == 1000 && d.altura() == 700;
    }, 15s));
    d.gradiente();
    d.retangulo(790, 590, 10, 10, 0xFF0000);
    // It keeps its size and is shown the part of the desktop that fits.
    EXPECT_TRUE(mostra_a_tela(*c, d, "fixo-depois", {.recorte = std::pair{800, 600}})) << log();
    EXPECT_EQ(c->quadro().largura, 800);
    EXPECT_EQ(c->contadores().redimensionamentos, 0u);
    EXPECT_TRUE(c->conectado()) << c->motivo_fim();
}
