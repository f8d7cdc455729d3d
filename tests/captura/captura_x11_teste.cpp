// The X11 capture against real servers: a client draws and changes the cursor, and the
// updates that come out are compared pixel by pixel with what was drawn.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "apoio/diario_capturado.hpp"
#include "apoio/espera.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "captura_x11.hpp"
#include "diario.hpp"

using namespace zarvo;
using namespace zarvo::captura;
using namespace std::chrono_literals;
using zarvo::teste::ServidorX;

namespace {

// A client of the test's own, to draw on the root window and set its cursor.
class Cliente {
public:
    explicit Cliente(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (!d_) throw std::runtime_error("sem display " + display);
        raiz_ = DefaultRootWindow(d_);
    }
    ~Cliente() {
        for (Cursor c : cursores_) XFreeCursor(d_, c);
        XCloseDisplay(d_);
    }
    // rgb as 0xRRGGBB (a depth-24 TrueColor screen takes it as the pixel value).
    void preencher(uint32_t rgb, int x, int y, unsigned w, unsigned h) {
        GC gc = XCreateGC(d_, raiz_, 0, nullptr);
        XSetForeground(d_, gc, rgb);
        XFillRectangle(d_, raiz_, gc, x, y, w, h);
        XFreeGC(d_, gc);
        XSync(d_, False);
    }
    // A 4 x 4 cursor: red where `frente` says, blue elsewhere, shown where `mascara` says.
    void cursor(bool (*frente)(int, int), bool (*mascara)(int, int), int qx, int qy) {
        Pixmap fonte = bitmap(frente);
        Pixmap masc = bitmap(mascara);
        XColor vermelho{}, azul{};
        vermelho.red = 0xFFFF;
        azul.blue = 0xFFFF;
        vermelho.flags = azul.flags = DoRed | DoGreen | DoBlue;
        Cursor c = XCreatePixmapCursor(d_, fonte, masc, &vermelho, &azul, qx, qy);
        cursores_.push_back(c);
        XDefineCursor(d_, raiz_, c);
        XFreePixmap(d_, fonte);
        XFreePixmap(d_, masc);
        XSync(d_, False);
    }

private:
    Pixmap bitmap(bool (*bit)(int, int)) {
        Pixmap p = XCreatePixmap(d_, raiz_, 4, 4, 1);
        GC gc = XCreateGC(d_, p, 0, nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                XSetForeground(d_, gc, bit(x, y) ? 1 : 0);
                XDrawPoint(d_, p, gc, x, y);
            }
        XFreeGC(d_, gc);
        return p;
    }
    Display* d_;
    Window raiz_;
    std::vector<Cursor> cursores_;
};

// The desktop as the updates paint it, and which pixels they covered since the last reset.
struct Espelho {
    uint32_t w, h;
    std::vector<uint32_t> rgb;
    std::vector<bool> coberto;
    std::vector<AtualizacaoTela> outras;  // everything but bitmaps
    std::vector<Bitmap> bitmaps;
    Espelho(uint32_t w_, uint32_t h_) : w(w_), h(h_), rgb(size_t{w_} * h_, 0xDEADBEEF), coberto(rgb.size()) {}

    void aplicar(AtualizacaoTela a) {
        auto* b = std::get_if<Bitmap>(&a);
        if (!b) {
            outras.push_back(std::move(a));
            return;
        }
        ASSERT_EQ(b->dados->size(), size_t{b->largura} * 4 * b->altura);
        ASSERT_LE(b->x + b->largura, w);
        ASSERT_LE(b->y + b->altura, h);
        for (uint32_t i = 0; i < b->altura; ++i)
            for (uint32_t j = 0; j < b->largura; ++j) {
                const uint8_t* p = b->dados->data() + (i * size_t{b->largura} + j) * 4;
                const size_t k = (b->y + i) * size_t{w} + b->x + j;
                rgb[k] = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
                coberto[k] = true;
            }
        bitmaps.push_back(*b);
    }
    void pintar(std::vector<uint32_t>& alvo, uint32_t cor, uint32_t x, uint32_t y, uint32_t lw, uint32_t lh) const {
        for (uint32_t i = y; i < y + lh; ++i)
            for (uint32_t j = x; j < x + lw; ++j) alvo[i * size_t{w} + j] = cor;
    }
};

// A capture thread on `display`, with its receiver; drops the receiver and joins at the end.
class Captura {
public:
    Captura(const std::string& display, uint16_t w, uint16_t h) {
        auto [rem, rec] = criar_canal<AtualizacaoTela>(CAPACIDADE_CANAL);
        rec_ = std::move(rec);
        t_ = std::thread([p = Partida{std::move(rem), suspensa, w, h}, display]() mutable {
            captura_x11::capturar(std::move(p), display);
        });
    }
    ~Captura() {
        rec_ = {};
        t_.join();  // ends within one pass once the receiver has gone
    }
    // Receives into `e` until `feito` holds or the channel ends or the deadline passes.
    template <class F>
    bool receber_ate(Espelho& e, F feito, std::chrono::milliseconds prazo = 10s) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        while (!feito()) {
            if (std::chrono::steady_clock::now() > limite || rec_.encerrado()) return false;
            if (auto a = rec_.receber(50ms)) e.aplicar(std::move(*a));
        }
        return true;
    }
    ReceptorTela& receptor() { return rec_; }
    std::shared_ptr<std::atomic<bool>> suspensa = std::make_shared<std::atomic<bool>>(false);

private:
    ReceptorTela rec_;
    std::thread t_;
};

const cursor::FormaPonteiro* ultima_forma(const Espelho& e) {
    for (auto it = e.outras.rbegin(); it != e.outras.rend(); ++it)
        if (auto* f = std::get_if<cursor::FormaPonteiro>(&*it)) return f;
    return nullptr;
}

}  // namespace

TEST(CapturaX11, AtualizacoesCobremExatamenteOQueFoiDesenhado) {
    auto x = ServidorX::xvfb(320, 240);
    Cliente c(x.display());
    c.preencher(0x000000, 0, 0, 320, 240);
    teste::DiarioCapturado diario;
    Captura cap(x.display(), 320, 240);
    Espelho e(320, 240);

    // The first bitmap is the whole desktop, as it stands.
    ASSERT_TRUE(cap.receber_ate(e, [&] { return !e.bitmaps.empty(); }));
    EXPECT_EQ(e.bitmaps[0].x, 0);
    EXPECT_EQ(e.bitmaps[0].y, 0);
    EXPECT_EQ(e.bitmaps[0].largura, 320);
    EXPECT_EQ(e.bitmaps[0].altura, 240);
    std::vector<uint32_t> esperado(e.rgb.size(), 0x000000);
    EXPECT_EQ(e.rgb, esperado);

    std::fill(e.coberto.begin(), e.coberto.end(), false);
    c.preencher(0xFF0000, 10, 20, 30, 40);
    c.preencher(0x00FF00, 200, 100, 50, 60);
    c.preencher(0x123456, 319, 239, 1, 1);
    e.pintar(esperado, 0xFF0000, 10, 20, 30, 40);
    e.pintar(esperado, 0x00FF00, 200, 100, 50, 60);
    e.pintar(esperado, 0x123456, 319, 239, 1, 1);
    std::vector<bool> area(e.rgb.size(), false);
    for (size_t k = 0; k < esperado.size(); ++k) area[k] = esperado[k] != 0;

    ASSERT_TRUE(cap.receber_ate(e, [&] { return e.rgb == esperado; }));
    // Whatever else was still on its way; nothing beyond the drawn areas may come.
    cap.receber_ate(e, [] { return false; }, 300ms);
    EXPECT_EQ(e.rgb, esperado);
    EXPECT_TRUE(e.coberto == area) << "areas enviadas alem das desenhadas";
    EXPECT_TRUE(diario.textos().empty());
}

TEST(CapturaX11, CursorDaAFormaEOCursorVazioOculta) {
    auto x = ServidorX::xvfb(64, 64);
    Cliente c(x.display());
    Captura cap(x.display(), 64, 64);
    Espelho e(64, 64);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return !e.bitmaps.empty(); }));

    // Red on the top row and the left half, blue elsewhere; hot spot (1, 2).
    auto frente = +[](int x, int y) { return y == 0 || x < 2; };
    auto cheia = +[](int, int) { return true; };
    auto vazia = +[](int, int) { return false; };
    auto forma_certa = [&] {
        const auto* f = ultima_forma(e);
        return f && f->largura == 4 && f->altura == 4 && f->quente_x == 1 && f->quente_y == 2;
    };
    e.outras.clear();
    c.cursor(frente, cheia, 1, 2);
    ASSERT_TRUE(cap.receber_ate(e, forma_certa));
    const auto& img = *ultima_forma(e)->imagem;
    ASSERT_EQ(img.size(), 64u);
    auto pixel = [&](int px, int py) {  // counted from the pointer's top row
        const size_t i = ((3 - py) * 4 + px) * 4;
        return std::vector<uint8_t>(img.begin() + i, img.begin() + i + 4);
    };
    const std::vector<uint8_t> vermelho{0, 0, 255, 255}, azul{255, 0, 0, 255};
    EXPECT_EQ(pixel(3, 0), vermelho);
    EXPECT_EQ(pixel(0, 3), vermelho);
    EXPECT_EQ(pixel(3, 3), azul);
    EXPECT_EQ(pixel(2, 1), azul);

    e.outras.clear();
    c.cursor(frente, vazia, 0, 0);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return !e.outras.empty(); }));
    EXPECT_TRUE(std::holds_alternative<PonteiroOculto>(e.outras.front()));

    // Visible again: the shape goes out once more.
    e.outras.clear();
    c.cursor(frente, cheia, 1, 2);
    ASSERT_TRUE(cap.receber_ate(e, forma_certa));
    EXPECT_TRUE(std::none_of(e.outras.begin(), e.outras.end(),
                             [](const auto& a) { return std::holds_alternative<PonteiroOculto>(a); }));
}

TEST(CapturaX11, MudancaDeTamanhoEncerraComONovoTamanho) {
    auto externo = ServidorX::xvfb(640, 480);
    auto x = ServidorX::xephyr(externo.display(), 320, 240);
    teste::DiarioCapturado diario;
    Captura cap(x.display(), 320, 240);
    Espelho e(320, 240);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return !e.bitmaps.empty(); }));

    // Resize Xephyr's window on the outer display, as a user would.
    std::string janela;
    teste::esperar_que(
        [&] {
            auto r = teste::executar({"xdotool", "search", "--class", "Xephyr"},
                                     {.ambiente = {{"DISPLAY", externo.display()}}}, 10s);
            janela = r.saida.substr(0, r.saida.find('\n'));
            return !janela.empty();
        },
        10s);
    ASSERT_FALSE(janela.empty());
    ASSERT_EQ(teste::executar({"xdotool", "windowsize", janela, "400", "300"},
                              {.ambiente = {{"DISPLAY", externo.display()}}}, 10s)
                  .status,
              0);

    // Everything up to the end of the channel; the new size is the last update.
    cap.receber_ate(e, [] { return false; }, 15s);
    ASSERT_TRUE(cap.receptor().encerrado());
    ASSERT_FALSE(e.outras.empty());
    EXPECT_EQ(std::get<NovoTamanho>(e.outras.back()), (NovoTamanho{400, 300}));
    EXPECT_TRUE(diario.tem("INFO zarvo_agente::captura_x11 tela mudou de tamanho largura=400 altura=300"));
    EXPECT_EQ(tela::tamanho_guardado(), (std::pair<uint32_t, uint32_t>{400, 300}));
}

TEST(CapturaX11, ConexaoPerdidaReiniciaSemDerrubarOProcesso) {
    std::optional<ServidorX> x(ServidorX::xvfb(64, 48));
    const std::string nome = x->display();
    teste::DiarioCapturado diario;
    Captura cap(nome, 64, 48);
    Espelho e(64, 48);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return !e.bitmaps.empty(); }));
    x.reset();  // the server goes away under the capture
    // (Its display number may be taken by another test's server at once, so what the
    // set-up finds afterwards is not checked.)
    EXPECT_TRUE(diario.esperar("INFO zarvo_agente::captura_x11 captura reiniciando: ", "conexao com o servidor X perdida",
                               15s));
}

// Whole-desktop bitmaps are the server's writing straight into memory of their own: one
// still held (by the channel or the encoder) is never written again, past the number kept
// for reuse too, and one dropped is taken again with the new picture.
TEST(CapturaX11, QuadrosInteirosGuardadosNaoSaoReescritos) {
    auto x = ServidorX::xvfb(96, 64);
    Cliente c(x.display());
    auto fonte = captura_x11::criar_fonte(x.display());
    auto dup = fonte->preparar();
    ASSERT_TRUE(dup) << dup.erro().texto();
    const std::vector<Retangulo> tudo{{0, 0, 96, 64}};
    auto foto = [&](uint32_t cor) -> Bitmap {
        c.preencher(cor, 0, 0, 96, 64);
        auto m = (*dup)->montar(tudo);
        EXPECT_TRUE(m) << m.erro().texto();
        if (!m || m->size() != 1) return {};
        return std::get<Bitmap>(std::move(m->front()));
    };
    auto cor_de = [](const Bitmap& b) {
        std::set<uint32_t> cores;
        for (size_t i = 0; i + 3 < b.dados->size(); i += 4)
            cores.insert(uint32_t{(*b.dados)[i + 2]} << 16 | uint32_t{(*b.dados)[i + 1]} << 8 | (*b.dados)[i]);
        return cores;
    };
    std::vector<Bitmap> guardados;
    for (uint32_t k = 0; k < 12; ++k) guardados.push_back(foto(0x010203 * (k + 1)));
    for (uint32_t k = 0; k < guardados.size(); ++k) {
        ASSERT_TRUE(guardados[k].dados);
        EXPECT_EQ(guardados[k].largura, 96);
        EXPECT_EQ(guardados[k].dados->size(), size_t{96} * 64 * 4);
        EXPECT_EQ(cor_de(guardados[k]), std::set<uint32_t>{0x010203 * (k + 1)}) << "quadro " << k;
    }
    const uint8_t* primeiro = guardados.front().dados->data();
    guardados.clear();
    const Bitmap depois = foto(0xABCDEF);
    EXPECT_EQ(cor_de(depois), std::set<uint32_t>{0xABCDEF});
    EXPECT_EQ(depois.dados->data(), primeiro);  // the first picture's memory, free again
}

namespace {

// xrandr on the display; its exit status.
int xrandr(const std::string& display, std::vector<std::string> argumentos) {
    argumentos.insert(argumentos.begin(), "xrandr");
    return teste::executar(std::move(argumentos), {.ambiente = {{"DISPLAY", display}}}, 10s).status;
}

// Two monitors on a 1824 x 768 screen: "esquerda" 1024 x 768 at 0,0 (it takes the screen's
// only output) and "direita" 800 x 600 at (1024, 100), which is the primary one.
void dois_monitores(const std::string& display) {
    ASSERT_EQ(xrandr(display, {"--setmonitor", "esquerda", "1024/270x768/203+0+0", "screen"}), 0);
    ASSERT_EQ(xrandr(display, {"--setmonitor", "*direita", "800/211x600/158+1024+100", "none"}), 0);
}

}  // namespace

// The primary monitor lies right of the one at 0,0: its pixels are served, with its damage in
// its own coordinates, and nothing drawn beside it comes through.
TEST(CapturaX11, ServeOMonitorPrincipalForaDaOrigem) {
    auto x = ServidorX::xvfb(1824, 768);
    Cliente c(x.display());
    c.preencher(0xFF0000, 0, 0, 1824, 768);
    c.preencher(0x000040, 1024, 100, 800, 600);
    dois_monitores(x.display());
    if (HasFatalFailure()) return;
    auto m = captura_x11::monitor_servido(x.display());
    ASSERT_TRUE(m) << m.erro().texto();
    ASSERT_EQ(*m, (Retangulo{1024, 100, 800, 600}));

    teste::DiarioCapturado diario;
    Captura cap(x.display(), 800, 600);
    Espelho e(800, 600);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return !e.bitmaps.empty(); }));
    EXPECT_EQ(e.bitmaps[0].x, 0);
    EXPECT_EQ(e.bitmaps[0].y, 0);
    EXPECT_EQ(e.bitmaps[0].largura, 800);
    EXPECT_EQ(e.bitmaps[0].altura, 600);
    std::vector<uint32_t> esperado(e.rgb.size(), 0x000040);
    EXPECT_EQ(e.rgb, esperado);
    EXPECT_EQ(tela::tamanho_guardado(), (std::pair<uint32_t, uint32_t>{800, 600}));
    EXPECT_EQ(tela::origem_guardada(), (std::pair<uint32_t, uint32_t>{1024, 100}));

    std::fill(e.coberto.begin(), e.coberto.end(), false);
    c.preencher(0xFFFFFF, 100, 100, 50, 50);      // on the other monitor only
    c.preencher(0xFFFFFF, 1024, 0, 800, 100);     // above the served one
    c.preencher(0x00FF00, 1034, 110, 30, 40);     // inside
    c.preencher(0x112233, 1000, 300, 50, 20);     // across its left edge
    c.preencher(0x445566, 1800, 690, 50, 50);     // across its bottom right corner
    e.pintar(esperado, 0x00FF00, 10, 10, 30, 40);
    e.pintar(esperado, 0x112233, 0, 200, 26, 20);
    e.pintar(esperado, 0x445566, 776, 590, 24, 10);
    std::vector<bool> area(e.rgb.size(), false);
    for (size_t k = 0; k < esperado.size(); ++k) area[k] = esperado[k] != 0x000040;

    ASSERT_TRUE(cap.receber_ate(e, [&] { return e.rgb == esperado; }));
    cap.receber_ate(e, [] { return false; }, 300ms);
    EXPECT_EQ(e.rgb, esperado);
    EXPECT_TRUE(e.coberto == area) << "areas enviadas alem das desenhadas";
    EXPECT_TRUE(diario.textos().empty());
}

// Another monitor of the same size made primary: the capture goes on from its place, with a
// whole picture of it and without a new size.
TEST(CapturaX11, OutroPrincipalDoMesmoTamanhoMudaOLugarLido) {
    auto x = ServidorX::xvfb(1824, 768);
    Cliente c(x.display());
    c.preencher(0x101010, 0, 0, 1824, 768);
    c.preencher(0x202020, 1024, 100, 800, 600);
    ASSERT_EQ(xrandr(x.display(), {"--setmonitor", "*a", "800/211x600/158+0+0", "screen"}), 0);
    ASSERT_EQ(xrandr(x.display(), {"--setmonitor", "b", "800/211x600/158+1024+100", "none"}), 0);
    teste::DiarioCapturado diario;
    Captura cap(x.display(), 800, 600);
    Espelho e(800, 600);
    const std::vector<uint32_t> de_a(e.rgb.size(), 0x101010), de_b(e.rgb.size(), 0x202020);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return e.rgb == de_a; }));
    EXPECT_EQ(tela::origem_guardada(), (std::pair<uint32_t, uint32_t>{0, 0}));

    // (The server refuses to redefine a monitor in place: it goes, and comes back primary.)
    ASSERT_EQ(xrandr(x.display(), {"--delmonitor", "b"}), 0);
    ASSERT_EQ(xrandr(x.display(), {"--setmonitor", "*b", "800/211x600/158+1024+100", "none"}), 0);
    ASSERT_TRUE(cap.receber_ate(e, [&] { return e.rgb == de_b; }, 15s));
    EXPECT_TRUE(diario.tem("INFO zarvo_agente::captura_x11 captura reiniciando: o monitor mudou de lugar"));
    EXPECT_FALSE(cap.receptor().encerrado());
    EXPECT_TRUE(std::none_of(e.outras.begin(), e.outras.end(),
                             [](const auto& a) { return std::holds_alternative<NovoTamanho>(a); }));
    EXPECT_EQ(tela::origem_guardada(), (std::pair<uint32_t, uint32_t>{1024, 100}));
}

TEST(CapturaX11, TamanhoDoMonitorNaOrigem) {
    auto x = ServidorX::xvfb(300, 200);
    auto t = captura_x11::monitor_servido(x.display());
    ASSERT_TRUE(t) << t.erro().texto();
    EXPECT_EQ(*t, (Retangulo{0, 0, 300, 200}));
    EXPECT_FALSE(captura_x11::monitor_servido(":999999"));
}
