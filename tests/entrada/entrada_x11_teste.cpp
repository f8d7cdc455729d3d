// Injection under Xvfb: what a client window really receives from the injector.
#include <gtest/gtest.h>
// After GoogleTest: the X headers define macros such as None and Bool.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "apoio/servidor_x.hpp"
#include "entrada.hpp"
#include "apoio/entrada_janela.hpp"
#include "entrada_x11.hpp"
#include "tela.hpp"
#include "trava.hpp"

using namespace zarvo;
using namespace zarvo::entrada;
using zarvo::teste::JanelaTeste;
using zarvo::teste::Recebido;
using zarvo::teste::ServidorX;

namespace {

// Opens the X injection output. On error it records the error text as a failure and returns null,
// so the caller's ASSERT_TRUE stops the test.
std::shared_ptr<Saida> abrir_saida(const std::string& display) {
    auto s = entrada_x11::abrir(display);
    if (!s) ADD_FAILURE() << s.erro().texto();
    return s ? *s : nullptr;
}

std::size_t contar(const std::vector<Recebido>& r, Recebido::Tipo t) {
    std::size_t n = 0;
    for (const auto& e : r) n += e.tipo == t;
    return n;
}

// A press, then a release with the same flags plus the release bit.
void tocar(Injetor& inj, uint16_t flags, uint16_t codigo) {
    inj.evento_teclado(flags, codigo);
    inj.evento_teclado(flags | RDP_KBD_RELEASE, codigo);
}

// Each UTF-16 unit is pressed and released before the next, so a surrogate pair arrives as high
// down, high up, low down, low up.
void tocar_unicode(Injetor& inj, std::vector<uint16_t> unidades) {
    for (uint16_t u : unidades) {
        inj.evento_unicode(0, u);
        inj.evento_unicode(RDP_KBD_RELEASE, u);
    }
}

// ligado starts False, so an indicator the call does not report reads as off.
bool indicador(Display* d, const char* nome) {
    Bool ligado = False;
    int ndx = 0;
    XkbGetNamedIndicator(d, XInternAtom(d, nome, False), &ndx, &ligado, nullptr, nullptr);
    return ligado;
}

}  // namespace

// Characters with no keycode come through spare keycodes bound to Unicode keysyms, 0x1000000 plus
// the code point, as for € and U+1F600. é still arrives as XK_eacute. The Up, right Ctrl, keypad
// divide and Delete cases depend on the extended bit.
TEST(EntradaX11, TeclasDoBlocoPrincipalEstendidasPausaEUnicode) {
    auto x = ServidorX::xvfb(800, 600);
    JanelaTeste janela(x.display());
    auto saida = abrir_saida(x.display());
    ASSERT_TRUE(saida);
    Injetor inj(saida);

    tocar(inj, 0, 0x1E);                  // a
    tocar(inj, 0, 0x02);                  // 1
    tocar(inj, 0, 0x1C);                  // Enter
    tocar(inj, RDP_KBD_EXTENDED, 0x48);   // Up
    tocar(inj, RDP_KBD_EXTENDED, 0x1D);   // right Ctrl
    tocar(inj, RDP_KBD_EXTENDED, 0x35);   // keypad /
    tocar(inj, RDP_KBD_EXTENDED, 0x53);   // Delete
    // Pause as clients send it.
    inj.evento_teclado(RDP_KBD_EXTENDED1, 0x1D);
    inj.evento_teclado(0, 0x45);
    inj.evento_teclado(RDP_KBD_EXTENDED1 | RDP_KBD_RELEASE, 0x1D);
    inj.evento_teclado(RDP_KBD_RELEASE, 0x45);
    tocar_unicode(inj, {0x00E9});          // é
    tocar_unicode(inj, {0x20AC});          // €
    tocar_unicode(inj, {0xD83D, 0xDE00});  // U+1F600, a surrogate pair
    tocar_unicode(inj, {0x00E9});          // é again, from the keycode it already has
    tocar(inj, 0, 0x10);                  // q, after the Unicode keys

    const std::vector<unsigned long> esperado{XK_a,        XK_1,      XK_Return, XK_Up,
                                              XK_Control_R, XK_KP_Divide, XK_Delete, XK_Pause,
                                              XK_eacute,   0x10020AC, 0x101F600, XK_eacute,
                                              XK_q};
    // Waits until every release has arrived, then syncs so no late event is left out of the press
    // and release comparisons.
    bool chegou = janela.esperar([&](const auto& r) { return contar(r, Recebido::TeclaSobe) >= esperado.size(); });
    janela.sincronizar();
    EXPECT_TRUE(chegou);
    EXPECT_EQ(janela.keysyms(Recebido::TeclaDesce), esperado);
    EXPECT_EQ(janela.keysyms(Recebido::TeclaSobe), esperado);
    EXPECT_FALSE(indicador(janela.display(), "Num Lock"));  // Pause did not touch Num Lock

    // Closed, the injector gives the spare keycodes back: none types these characters now.
    saida.reset();
    // Both shared references to the output are dropped, so the output no longer exists when the
    // mapping is read.
    inj = Injetor(nullptr);
    Display* d = janela.display();
    XSync(d, False);
    int minimo = 0, maximo = 0, por = 0;
    XDisplayKeycodes(d, &minimo, &maximo);
    // Every keysym of every keycode in the server's range is checked against the two Unicode
    // keysyms.
    KeySym* simbolos = XGetKeyboardMapping(d, minimo, maximo - minimo + 1, &por);
    ASSERT_TRUE(simbolos);
    for (int i = 0; i < (maximo - minimo + 1) * por; ++i) {
        EXPECT_NE(simbolos[i], 0x10020ACul);
        EXPECT_NE(simbolos[i], 0x101F600ul);
    }
    XFree(simbolos);
}

TEST(EntradaX11, MaisCaracteresQueCodigosLivres) {
    auto x = ServidorX::xvfb(640, 480);
    JanelaTeste janela(x.display());
    auto saida = abrir_saida(x.display());
    ASSERT_TRUE(saida);
    Injetor inj(saida);
    // Greek letters, more of them than there are spare keycodes: each old binding gives way.
    std::vector<unsigned long> esperado;
    // Twenty consecutive Greek letters, each awaited before the next is typed, so a reused binding
    // must still produce its own letter.
    for (uint16_t u = 0x03B1; u < 0x03B1 + 20; ++u) {
        tocar_unicode(inj, {u});
        esperado.push_back(0x01000000ul + u);
        ASSERT_TRUE(janela.esperar([&](const auto& r) { return contar(r, Recebido::TeclaSobe) >= esperado.size(); }));
    }
    EXPECT_EQ(janela.keysyms(Recebido::TeclaDesce), esperado);
}

// The desktop served is a monitor at (1024, 100) of a wider screen: the client's pixels land
// on that monitor's pixels, its edges included.
TEST(EntradaX11, MovimentosCaemNoMonitorServido) {
    // 1824 is 1024 + 800, so the served monitor's last column is the screen's last column; the
    // height of 768 covers 100 + 600.
    auto x = ServidorX::xvfb(1824, 768);
    JanelaTeste janela(x.display());
    auto saida = abrir_saida(x.display());
    ASSERT_TRUE(saida);
    // The served monitor is 800x600 at (1024, 100) within the wider screen.
    tela::guardar_tamanho(800, 600);
    tela::guardar_origem(1024, 100);
    Injetor inj(saida);
    struct Caso {
        int x, y, ex, ey;
    } casos[] = {{0, 0, 1024, 100},     {10, 20, 1034, 120},    {799, 599, 1823, 699},
                 {400, 0, 1424, 100},   {5000, 5000, 1823, 699}};
    for (const auto& c : casos) {
        inj.evento_mouse(RDP_PTR_MOVE, c.x, c.y);
        ASSERT_TRUE(janela.esperar([&](const auto& r) {
            return !r.empty() && r.back().tipo == Recebido::Movimento && r.back().x == c.ex && r.back().y == c.ey;
        })) << c.x << "," << c.y;
    }
    // Puts the origin back for later tests; the size set above stays.
    tela::guardar_origem(0, 0);
}

// A move is placed on the monitor it was scaled to, whatever the cache says by the time it
// reaches the desktop (a resize in between).
TEST(EntradaX11, MovimentoCaiNoMonitorDoEventoMesmoQueOCacheMude) {
    auto x = ServidorX::xvfb(1920, 1080);
    JanelaTeste janela(x.display());
    auto saida = abrir_saida(x.display());
    ASSERT_TRUE(saida);
    // The cache already holds a smaller monitor, yet the point must be placed by the monitor
    // passed to enviar.
    tela::guardar_monitor({0, 0, 640, 480});  // already the next size
    const tela::MonitorServido do_evento{0, 0, 1920, 1080};
    // Scaled against the event's 1920x1080; placing by 640x480 would land on a different pixel.
    const int32_t ax = static_cast<int32_t>(escalar(1000, 1920));
    const int32_t ay = static_cast<int32_t>(escalar(500, 1080));
    saida->enviar({Mouse{ax, ay, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE}}, do_evento);
    EXPECT_TRUE(janela.esperar([&](const auto& r) {
        return !r.empty() && r.back().tipo == Recebido::Movimento && r.back().x == 1000 && r.back().y == 500;
    }));
    tela::guardar_monitor({});
}

TEST(EntradaX11, MovimentosEmPixelsExatosBotoesERodas) {
    for (auto [l, a] : {std::pair{1024, 768}, std::pair{1366, 700}}) {
        auto x = ServidorX::xvfb(l, a);
        JanelaTeste janela(x.display());
        auto saida = abrir_saida(x.display());
        ASSERT_TRUE(saida);
        tela::guardar_tamanho(l, a);
        Injetor inj(saida);

        struct Caso {
            int x, y, ex, ey;
        } casos[] = {{5, 7, 5, 7},
                     {l - 1, a - 1, l - 1, a - 1},
                     {0, 0, 0, 0},
                     {l / 2, a / 3, l / 2, a / 3},
                     {l - 1, 0, l - 1, 0},
                     {5000, 5000, l - 1, a - 1}};
        for (const auto& c : casos) {
            inj.evento_mouse(RDP_PTR_MOVE, c.x, c.y);
            ASSERT_TRUE(janela.esperar([&](const auto& r) {
                return !r.empty() && r.back().tipo == Recebido::Movimento && r.back().x == c.ex && r.back().y == c.ey;
            })) << l << "x" << a << " " << c.x << "," << c.y;
        }

        // Clears the moves so only the button events below are compared.
        janela.limpar();
        inj.evento_mouse(RDP_PTR_MOVE, 100, 100);
        for (uint16_t b : {RDP_PTR_BUTTON1, RDP_PTR_BUTTON2, RDP_PTR_BUTTON3}) {
            inj.evento_mouse(RDP_PTR_DOWN | b, 100, 100);
            inj.evento_mouse(b, 100, 100);
        }
        for (uint16_t b : {RDP_PTR_XBUTTON1, RDP_PTR_XBUTTON2}) {
            inj.evento_mouse_estendido(RDP_PTR_XDOWN | b, 100, 100);
            inj.evento_mouse_estendido(b, 100, 100);
        }
        inj.evento_mouse(RDP_PTR_WHEEL | 0x0078, 0, 0);                           // up
        inj.evento_mouse(RDP_PTR_WHEEL | RDP_PTR_WHEEL_NEGATIVE | 0x0088, 0, 0);  // down
        inj.evento_mouse(RDP_PTR_WHEEL | 0x003C, 0, 0);                           // half a click
        inj.evento_mouse(RDP_PTR_WHEEL | 0x003C, 0, 0);                           // the other half
        inj.evento_mouse(RDP_PTR_HWHEEL | 0x0078, 0, 0);                          // right
        inj.evento_mouse(RDP_PTR_HWHEEL | RDP_PTR_WHEEL_NEGATIVE | 0x0088, 0, 0); // left
        inj.evento_mouse(RDP_PTR_WHEEL | 0x00F0, 0, 0);                           // two clicks
        // X button numbers: 1 left, 3 right and 2 middle, for RDP buttons 1, 2 and 3. 8 and 9 are
        // the two X buttons, 4 and 5 the wheel up and down, and 7 and 6 the horizontal right and
        // left. The two half clicks together give one 4, and 0xF0 (240) gives two 4s.
        const std::vector<unsigned> esperado{1, 3, 2, 8, 9, 4, 5, 4, 7, 6, 4, 4};
        ASSERT_TRUE(janela.esperar([&](const auto& r) { return contar(r, Recebido::BotaoSobe) >= esperado.size(); }));
        janela.sincronizar();
        EXPECT_EQ(janela.detalhes(Recebido::BotaoDesce), esperado);
        EXPECT_EQ(janela.detalhes(Recebido::BotaoSobe), esperado);
    }
}

TEST(EntradaX11, SincronizarAcendeTravasERepetidoNaoToca) {
    auto x = ServidorX::xvfb(640, 480);
    JanelaTeste janela(x.display());
    auto saida = abrir_saida(x.display());
    ASSERT_TRUE(saida);
    Injetor inj(saida);
    Display* d = janela.display();
    // A fresh Xvfb starts with every lock off.
    EXPECT_EQ(saida->estado_travas(), (EstadoTravas{false, false, false}));

    inj.evento_sincronizar(RDP_SYNC_CAPS_LOCK | RDP_SYNC_NUM_LOCK | RDP_SYNC_SCROLL_LOCK);
    ASSERT_TRUE(janela.esperar([&](const auto& r) { return contar(r, Recebido::TeclaSobe) >= 3; }));
    EXPECT_EQ(janela.keysyms(Recebido::TeclaDesce),
              (std::vector<unsigned long>{XK_Caps_Lock, XK_Num_Lock, XK_Scroll_Lock}));
    EXPECT_TRUE(indicador(d, "Caps Lock"));
    EXPECT_TRUE(indicador(d, "Num Lock"));
    EXPECT_TRUE(indicador(d, "Scroll Lock"));
    EXPECT_EQ(saida->estado_travas(), (EstadoTravas{true, true, true}));

    // The same state again taps nothing: the next key the window sees is the marker.
    janela.limpar();
    // Sent twice; neither call may tap anything, since the state already matches.
    inj.evento_sincronizar(RDP_SYNC_CAPS_LOCK | RDP_SYNC_NUM_LOCK | RDP_SYNC_SCROLL_LOCK);
    inj.evento_sincronizar(RDP_SYNC_CAPS_LOCK | RDP_SYNC_NUM_LOCK | RDP_SYNC_SCROLL_LOCK);
    tocar(inj, 0, 0x2C);  // z
    ASSERT_TRUE(janela.esperar([&](const auto& r) { return contar(r, Recebido::TeclaSobe) >= 1; }));
    janela.sincronizar();
    EXPECT_EQ(janela.keysyms(Recebido::TeclaDesce), (std::vector<unsigned long>{XK_z}));

    // Only Num Lock differs: only Num Lock is tapped.
    janela.limpar();
    inj.evento_sincronizar(RDP_SYNC_CAPS_LOCK | RDP_SYNC_SCROLL_LOCK);
    ASSERT_TRUE(janela.esperar([&](const auto& r) { return contar(r, Recebido::TeclaSobe) >= 1; }));
    janela.sincronizar();
    EXPECT_EQ(janela.keysyms(Recebido::TeclaDesce), (std::vector<unsigned long>{XK_Num_Lock}));
    EXPECT_EQ(saida->estado_travas(), (EstadoTravas{true, false, true}));

    // Caps and Scroll were on and go out; Num Lock was already off.
    inj.evento_sincronizar(0);
    EXPECT_EQ(saida->estado_travas(), (EstadoTravas{false, false, false}));
    EXPECT_FALSE(indicador(d, "Caps Lock"));
    EXPECT_FALSE(indicador(d, "Scroll Lock"));
}

TEST(EntradaX11, FimDaConexaoSoltaTeclasEBotoesApertados) {
    auto x = ServidorX::xvfb(640, 480);
    JanelaTeste janela(x.display());
    auto saida = abrir_saida(x.display());
    ASSERT_TRUE(saida);
    Injetor inj(saida);
    inj.evento_teclado(0, 0x2A);                              // left Shift, held
    inj.evento_unicode(0, 0x00E7);                            // ç, held
    inj.evento_mouse(RDP_PTR_DOWN | RDP_PTR_BUTTON1, 10, 10);  // held
    ASSERT_TRUE(janela.esperar([&](const auto& r) {
        return contar(r, Recebido::TeclaDesce) >= 2 && contar(r, Recebido::BotaoDesce) >= 1;
    }));
    EXPECT_EQ(contar(janela.recebidos(), Recebido::TeclaSobe), 0u);
    // Releases what is still held: left Shift and ç as key releases, and button 1. Afterwards
    // trava::TRAVADO reads false.
    entrada_x11::encerrar_conexao(inj);
    ASSERT_TRUE(janela.esperar([&](const auto& r) {
        return contar(r, Recebido::TeclaSobe) >= 2 && contar(r, Recebido::BotaoSobe) >= 1;
    }));
    janela.sincronizar();
    EXPECT_EQ(janela.keysyms(Recebido::TeclaSobe), (std::vector<unsigned long>{XK_Shift_L, XK_ccedilla}));
    EXPECT_EQ(janela.detalhes(Recebido::BotaoSobe), (std::vector<unsigned>{1}));
    EXPECT_FALSE(trava::TRAVADO.load());
}

// An unreachable display gives an error whose text names the display it tried.
TEST(EntradaX11, SemDisplayEErro) {
    auto r = entrada_x11::abrir("nenhum-display-aqui:0");
    ASSERT_FALSE(r);
    EXPECT_NE(r.erro().texto().find("conectando a nenhum-display-aqui:0"), std::string::npos);
}
