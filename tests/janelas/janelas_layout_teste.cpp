// The portable part of both windows: geometry, hit tests, texts and reactions to input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "aviso.hpp"
#include "pedido.hpp"
#include "popup.hpp"

using namespace zarvo;
using namespace std::chrono_literals;

// 2.5 giving 3 and -2.5 giving -3 rule out round-half-to-even, which gives 2 and -2; NaN becomes
// 0, and values past the int32 range clamp to its ends instead of overflowing the cast.
TEST(Arredondar, MetadeParaLongeDoZeroESaturado) {
    EXPECT_EQ(arredondar(2.5), 3);
    EXPECT_EQ(arredondar(-2.5), -3);
    EXPECT_EQ(arredondar(2.4999), 2);
    EXPECT_EQ(arredondar(137.5), 138);
    EXPECT_EQ(arredondar(std::nan("")), 0);
    EXPECT_EQ(arredondar(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(arredondar(-1e300), std::numeric_limits<int32_t>::min());
}

// Rectangles are {left, top, right, bottom}. At scale 1 the window is 440 by 168, and each other
// width and height is that times the scale, as 440 times 1.25 is 550.
TEST(LayoutPedido, TamanhosERetangulosEmVariasEscalas) {
    struct Caso {
        float s;
        int w, h;
        Ret ponto, linha1, linha3, recusar, permitir;
    };
    const Caso casos[] = {
        {1.0f, 440, 168, {18, 23, 29, 34}, {38, 18, 422, 62}, {38, 86, 422, 104}, {192, 118, 302, 150},
         {312, 118, 422, 150}},
        {1.25f, 550, 210, {23, 29, 37, 43}, {49, 23, 527, 78}, {49, 108, 527, 131}, {238, 147, 376, 187},
         {389, 147, 527, 187}},
        {1.5f, 660, 252, {27, 35, 43, 51}, {57, 27, 633, 93}, {57, 129, 633, 156}, {288, 177, 453, 225},
         {468, 177, 633, 225}},
        {2.0f, 880, 336, {36, 46, 57, 67}, {76, 36, 844, 124}, {76, 172, 844, 208}, {384, 236, 604, 300},
         {624, 236, 844, 300}},
    };
    for (const auto& c : casos) {
        const auto l = pedido::layout(c.s);
        EXPECT_EQ(l.largura, c.w) << c.s;
        EXPECT_EQ(l.altura, c.h) << c.s;
        EXPECT_EQ(l.ponto, c.ponto) << c.s;
        EXPECT_EQ(l.linha[0], c.linha1) << c.s;
        EXPECT_EQ(l.linha[2], c.linha3) << c.s;
        EXPECT_EQ(l.botao[0], c.recusar) << c.s;
        EXPECT_EQ(l.botao[1], c.permitir) << c.s;
    }
}

// Left and top edges are inside, right and bottom are not: at scale 1 Recusar covers x 192 to 301
// and y 118 to 149, so x 302 and 311 fall in the gap before Permitir at 312, and y 117 and 150
// miss both buttons.
TEST(LayoutPedido, BotaoSobOPontoComBordasExclusivas) {
    const auto l = pedido::layout(1.0f);
    struct Caso {
        int x, y;
        uint8_t botao;
    };
    const Caso casos[] = {{192, 118, 0}, {301, 149, 0}, {302, 130, pedido::NENHUM}, {311, 130, pedido::NENHUM},
                          {312, 118, 1}, {421, 149, 1}, {422, 149, pedido::NENHUM}, {350, 117, pedido::NENHUM},
                          {350, 150, pedido::NENHUM}, {-1, -1, pedido::NENHUM}, {10, 10, pedido::NENHUM}};
    for (const auto& c : casos) EXPECT_EQ(pedido::botao_em(l, c.x, c.y), c.botao) << c.x << "," << c.y;
    const auto g = pedido::layout(1.5f);
    EXPECT_EQ(pedido::botao_em(g, 467, 200), pedido::NENHUM);
    EXPECT_EQ(pedido::botao_em(g, 468, 200), 1);
}

// 62 times 1.25 is 77.5, rounded away from zero to 78, so the notice's height follows arredondar;
// at 1.5 the 344 by 62 notice becomes 516 by 93.
TEST(LayoutAviso, TamanhosERetangulosEmVariasEscalas) {
    struct Caso {
        float s;
        int w, h;
        Ret botao, ponto, linha1, linha2;
    };
    const Caso casos[] = {
        {1.0f, 344, 62, {242, 16, 330, 46}, {14, 18, 25, 29}, {34, 12, 232, 32}, {34, 33, 232, 50}},
        {1.25f, 430, 78, {302, 20, 412, 58}, {18, 23, 32, 37}, {44, 15, 289, 40}, {44, 41, 289, 63}},
        {1.5f, 516, 93, {363, 24, 495, 69}, {21, 28, 37, 44}, {51, 18, 348, 48}, {51, 50, 348, 75}},
    };
    for (const auto& c : casos) {
        const auto l = aviso::layout(c.s);
        EXPECT_EQ(l.largura, c.w) << c.s;
        EXPECT_EQ(l.altura, c.h) << c.s;
        EXPECT_EQ(l.botao, c.botao) << c.s;
        EXPECT_EQ(l.ponto, c.ponto) << c.s;
        EXPECT_EQ(l.linha[0], c.linha1) << c.s;
        EXPECT_EQ(l.linha[1], c.linha2) << c.s;
    }
}

// The area's right and bottom are exclusive, so it is 1024 by 744. The consent window is centred
// across, (1024 - 440) / 2 = 292, and put a third down the free height, (744 - 168) / 3 = 192
// below the top at 24. The notice sits top right, 16 in at scale 1 and 24 at 1.5.
TEST(Posicao, CentradoATercoECantoSuperiorDireito) {
    const Ret area{0, 24, 1024, 768};
    EXPECT_EQ(pedido::posicao(area, pedido::layout(1.0f)), std::make_pair(292, 24 + 192));
    EXPECT_EQ(pedido::posicao(area, pedido::layout(1.5f)), std::make_pair(182, 24 + 164));
    EXPECT_EQ(aviso::posicao(area, aviso::layout(1.0f)), std::make_pair(1024 - 344 - 16, 24 + 16));
    EXPECT_EQ(aviso::posicao(Ret{100, 0, 900, 600}, aviso::layout(1.5f)), std::make_pair(900 - 516 - 24, 24));
}

// The agent's monitor less what _NET_WORKAREA keeps for panels: the windows never leave the
// monitor the capture serves, whatever the property says.
TEST(AreaDeTrabalho, OMonitorMenosOsPaineis) {
    struct Caso {
        std::vector<long> workarea;
        Ret monitor, esperada;
    };
    const Ret esquerdo{0, 0, 800, 600}, direito{1024, 100, 1824, 700};
    // Workarea values are x, y, width and height: {0, 30, 1024, 738} is the rectangle 0,30 to
    // 1024,768, and clipped to the left monitor it becomes 0,30 to 800,600. Fewer than four
    // values, an empty area or one that misses the monitor leave the whole monitor.
    const Caso casos[] = {
        {{0, 30, 1024, 738}, esquerdo, {0, 30, 800, 600}},       // a panel across the top
        {{0, 30, 2000, 738}, esquerdo, {0, 30, 800, 600}},       // wider than the screen
        {{0, 0, 0, 0}, esquerdo, esquerdo},                      // empty
        {{}, esquerdo, esquerdo},                                // none
        {{0, 30}, esquerdo, esquerdo},                           // cut short
        {{0, 24, 1824, 676}, direito, {1024, 100, 1824, 700}},   // spanning both monitors
        {{0, 0, 1824, 650}, direito, {1024, 100, 1824, 650}},    // a panel along the bottom
        {{0, 0, 1000, 768}, direito, direito},                   // only beside the monitor
        {{1100, 130, 600, 500}, direito, {1100, 130, 1700, 630}},
    };
    for (const auto& c : casos) {
        const Ret r = area_de_trabalho(c.workarea, c.monitor);
        EXPECT_EQ(r, c.esperada) << r.esquerda << "," << r.topo << "," << r.direita << "," << r.baixo;
    }
}

// The strips must cover the 440 by 168 window: heights add to 168 from top 0 to bottom 168, each
// strip is inset equally left and right, the first and last are inset alike by the cut corners,
// and a full-width band over 100 rows tall fills the middle. Radius 0 gives one plain strip.
TEST(FormaArredondada, CobreAJanelaComCantosCortados) {
    const auto tiras = forma_arredondada(440, 168, 14);
    ASSERT_FALSE(tiras.empty());
    int linhas = 0;
    for (const auto& t : tiras) {
        EXPECT_EQ(t.esquerda, 440 - t.direita);  // symmetric left and right
        linhas += t.altura();
    }
    EXPECT_EQ(linhas, 168);
    EXPECT_EQ(tiras.front().topo, 0);
    EXPECT_GT(tiras.front().esquerda, 3);
    EXPECT_EQ(tiras.back().baixo, 168);
    EXPECT_EQ(tiras.back().esquerda, tiras.front().esquerda);  // symmetric top and bottom
    bool cheia = false;
    for (const auto& t : tiras) cheia |= t.esquerda == 0 && t.altura() > 100;
    EXPECT_TRUE(cheia);
    EXPECT_EQ(forma_arredondada(10, 5, 0), (std::vector<Ret>{{0, 0, 10, 5}}));
}

// The countdown rounds the time left up to whole seconds and shows m:ss: 45.2 s gives 0:46, 300 ms
// and even 1 ns give 0:01, 119.5 s gives 2:00, and zero or a past deadline shows 0:00 instead of a
// negative time.
TEST(TextosPedido, LinhasEContagemRegressiva) {
    const auto agora = Monotonico::now();
    struct Caso {
        std::chrono::nanoseconds falta;
        const char* linha3;
    };
    const Caso casos[] = {
        {45200ms, "Sem resposta em 0:46, o acesso é recusado."}, {60s, "Sem resposta em 1:00, o acesso é recusado."},
        {300ms, "Sem resposta em 0:01, o acesso é recusado."},   {1ns, "Sem resposta em 0:01, o acesso é recusado."},
        {0ns, "Sem resposta em 0:00, o acesso é recusado."},     {-2s, "Sem resposta em 0:00, o acesso é recusado."},
        {61s, "Sem resposta em 1:01, o acesso é recusado."},     {119500ms, "Sem resposta em 2:00, o acesso é recusado."},
    };
    for (const auto& c : casos) {
        // The deadline is agora plus falta and the same agora goes to textos, so falta is exactly
        // the time left.
        PedidoPendente p{"ana", {}, agora + c.falta, 7};
        EXPECT_EQ(pedido::textos(&p, agora).linha[2], c.linha3);
    }
    PedidoPendente sem{"ana", {}, agora + 10s, 7};
    EXPECT_EQ(pedido::textos(&sem, agora).linha[0], "ana quer acessar este computador (modo Suporte)");
    const auto vazio = pedido::textos(nullptr, agora);
    for (const auto& l : vazio.linha) EXPECT_EQ(l, "");
}

// Line 2 says what the operator gets: with no label the screen, the keyboard and the mouse,
// since remote input is always injected; with labels, the labels.
TEST(TextosPedido, LinhaDoQueOOperadorRecebe) {
    const auto agora = Monotonico::now();
    struct Caso {
        std::vector<std::string> rotulos;
        const char* linha2;
    };
    // Labels are joined with a comma and a space after "Vai valer: " and closed with a period,
    // however many there are.
    const Caso casos[] = {
        {{}, "Vai ver a tela e usar teclado e mouse."},
        {{"chat"}, "Vai valer: chat."},
        {{"mouse bloqueado", "gravando"}, "Vai valer: mouse bloqueado, gravando."},
        {{"teclado bloqueado", "gravando", "print permitido", "arquivos"},
         "Vai valer: teclado bloqueado, gravando, print permitido, arquivos."},
    };
    for (const auto& c : casos) {
        PedidoPendente p{"ana", c.rotulos, agora + 10s, 7};
        EXPECT_EQ(pedido::textos(&p, agora).linha[1], c.linha2) << c.rotulos.size() << " rotulos";
    }
}

// Hours do not wrap at 24: 360005 seconds is 100 h, 0 min and 5 s, giving 100:00:05.
TEST(TextosAviso, LinhasETempoDecorrido) {
    EXPECT_EQ(aviso::formatar_decorrido(0), "00:00:00");
    EXPECT_EQ(aviso::formatar_decorrido(3661), "01:01:01");
    EXPECT_EQ(aviso::formatar_decorrido(86399), "23:59:59");
    EXPECT_EQ(aviso::formatar_decorrido(360005), "100:00:05");
    const auto agora = Monotonico::now();
    // The record started 65.3 s before agora, shown as 00:01:05 with whole seconds only.
    InfoAviso i{"#007", "Suporte", "10.0.0.5", {}, agora - 65s - 300ms};
    auto t = aviso::textos(&i, agora);
    EXPECT_EQ(t.linha[0], "Zarvo #007 · Suporte — acesso em andamento");
    EXPECT_EQ(t.linha[1], "00:01:05  ·  de 10.0.0.5");
    i.rotulos = {"gravando", "print permitido"};
    EXPECT_EQ(aviso::textos(&i, agora).linha[1], "00:01:05  ·  de 10.0.0.5  ·  gravando, print permitido");
    t = aviso::textos(nullptr, agora);
    EXPECT_EQ(t.linha[0], "Zarvo — acesso em andamento");
    EXPECT_EQ(t.linha[1], "");
}

// The arguments read as button, hovered button and pressed button: hovering lightens Permitir,
// pressing it darkens it even while hovered, and a press on Recusar leaves Permitir's hover
// colour.
TEST(CoresDosBotoes, ApertadoVenceSobre) {
    using pedido::NENHUM;
    EXPECT_EQ(pedido::preenchimento(1, NENHUM, NENHUM), (Cor{204, 255, 0}));
    EXPECT_EQ(pedido::preenchimento(1, 1, NENHUM), (Cor{220, 255, 77}));
    EXPECT_EQ(pedido::preenchimento(1, 1, 1), (Cor{168, 212, 0}));
    EXPECT_EQ(pedido::preenchimento(1, 1, 0), (Cor{220, 255, 77}));
    EXPECT_EQ(pedido::preenchimento(0, 0, 0), (Cor{28, 28, 28}));
    EXPECT_EQ(pedido::contorno(0, 0, 0), (Cor{64, 64, 64}));
    EXPECT_EQ(pedido::contorno(1, NENHUM, 1), (Cor{168, 212, 0}));
    EXPECT_EQ(aviso::preenchimento(true, true), (Cor{58, 20, 20}));
    EXPECT_EQ(aviso::preenchimento(true, false), (Cor{74, 24, 24}));
}

namespace {
// Centres of the consent window's buttons and a point on its body, at scale 1.
constexpr int RX = 247, RY = 134, PX = 367, PY = 134, CX = 100, CY = 100;
}  // namespace

// A reply comes only when press and release land on the same button and the ticket at release
// equals the one at press, so a request withdrawn (0) or replaced (8) before release gives
// nothing. Whatever the outcome, the release clears press and drag and asks for a redraw.
TEST(ReacoesPedido, SoUmGestoInteiroNoMesmoBotaoDoMesmoPedidoResponde) {
    const auto l = pedido::layout(1.0f);
    struct Caso {
        const char* nome;
        int ax, ay;
        uint32_t ticket_aperto;
        int sx, sy;
        uint32_t ticket_soltura;
        std::optional<std::pair<uint32_t, bool>> resposta;
    };
    const Caso casos[] = {
        {"Permitir", PX, PY, 7, PX, PY, 7, std::make_pair(7u, true)},
        {"Recusar", RX, RY, 7, RX, RY, 7, std::make_pair(7u, false)},
        {"Recusar solto em Permitir", RX, RY, 7, PX, PY, 7, std::nullopt},
        {"Permitir solto fora", PX, PY, 7, CX, CY, 7, std::nullopt},
        {"pedido retirado antes de soltar", PX, PY, 7, PX, PY, 0, std::nullopt},
        {"pedido mais novo antes de soltar", PX, PY, 7, PX, PY, 8, std::nullopt},
        {"apertado sem pedido", PX, PY, 0, PX, PY, 8, std::nullopt},
        {"apertado no corpo", CX, CY, 7, PX, PY, 7, std::nullopt},
    };
    for (const auto& c : casos) {
        pedido::EstadoJanela e;
        // Each case starts from a freshly shown window, with no hover or press left over.
        pedido::ao_mostrar(e);
        const auto a = pedido::ao_apertar(e, l, c.ax, c.ay, c.ticket_aperto);
        EXPECT_EQ(a.iniciar_arrasto, pedido::botao_em(l, c.ax, c.ay) == pedido::NENHUM) << c.nome;
        const auto s = pedido::ao_soltar(e, l, c.sx, c.sy, c.ticket_soltura);
        EXPECT_EQ(s.responder, c.resposta) << c.nome;
        EXPECT_TRUE(s.redesenhar) << c.nome;
        EXPECT_EQ(e.apertado, pedido::NENHUM) << c.nome;
        EXPECT_FALSE(e.arrastando) << c.nome;
    }
}

TEST(ReacoesPedido, MovimentoSaidaTimerMostrarEsconder) {
    const auto l = pedido::layout(1.0f);
    pedido::EstadoJanela e;
    // Hover asks for a redraw only when the hovered button changes: one pixel right of Permitir's
    // centre is the same button, so nothing is redrawn.
    EXPECT_TRUE(pedido::ao_mover(e, l, PX, PY).redesenhar);
    EXPECT_EQ(e.sobre, 1);
    EXPECT_FALSE(pedido::ao_mover(e, l, PX + 1, PY).redesenhar);
    EXPECT_TRUE(pedido::ao_mover(e, l, RX, RY).redesenhar);
    EXPECT_EQ(e.sobre, 0);
    pedido::ao_sair(e);
    EXPECT_EQ(e.sobre, pedido::NENHUM);

    pedido::ao_mover(e, l, PX, PY);
    pedido::ao_apertar(e, l, RX, RY, 7);
    auto f = pedido::ao_mostrar(e);
    EXPECT_TRUE(f.levantar && f.redesenhar);
    EXPECT_TRUE(e.aceso && e.visivel);
    EXPECT_EQ(e.sobre, pedido::NENHUM);
    EXPECT_EQ(e.apertado, pedido::NENHUM);

    // ao_timer takes the time left on the request: with time left it flips aceso and asks to raise
    // and redraw; at zero it hides the window and clears visivel, and nullopt hides it too.
    f = pedido::ao_timer(e, 10s);
    EXPECT_FALSE(e.aceso);
    EXPECT_TRUE(f.levantar && f.redesenhar && !f.esconder);
    f = pedido::ao_timer(e, 1ns);
    EXPECT_TRUE(e.aceso);
    EXPECT_FALSE(f.esconder);
    f = pedido::ao_timer(e, 0ns);
    EXPECT_TRUE(f.esconder);
    EXPECT_FALSE(e.visivel);
    pedido::ao_mostrar(e);
    EXPECT_TRUE(pedido::ao_timer(e, std::nullopt).esconder);
    pedido::ao_mostrar(e);
    EXPECT_TRUE(pedido::ao_esconder(e).esconder);
}

TEST(ReacoesAviso, EncerrarSoComApertoESolturaNoBotao) {
    const auto l = aviso::layout(1.0f);
    // 286,31 is the centre of the button {242, 16, 330, 46} at scale 1.
    const int bx = 286, by = 31;
    struct Caso {
        const char* nome;
        int ax, ay, sx, sy;
        bool encerrar, arrasto;
    };
    // Encerrar needs both press and release on the button; a press elsewhere starts a drag
    // instead.
    const Caso casos[] = {
        {"no botao", bx, by, bx, by, true, false},
        {"solto fora", bx, by, 100, 31, false, false},
        {"apertado fora", 100, 31, bx, by, false, true},
    };
    for (const auto& c : casos) {
        aviso::EstadoJanela e;
        aviso::ao_mostrar(e);
        EXPECT_EQ(aviso::ao_apertar(e, l, c.ax, c.ay).iniciar_arrasto, c.arrasto) << c.nome;
        const auto f = aviso::ao_soltar(e, l, c.sx, c.sy);
        EXPECT_EQ(f.encerrar, c.encerrar) << c.nome;
        EXPECT_TRUE(f.redesenhar) << c.nome;
        EXPECT_FALSE(e.apertado) << c.nome;
    }
    aviso::EstadoJanela e;
    EXPECT_FALSE(aviso::ao_soltar(e, l, bx, by).encerrar);  // a release without a press
    EXPECT_TRUE(aviso::ao_mover(e, l, bx, by).redesenhar);
    EXPECT_TRUE(e.sobre);
    EXPECT_FALSE(aviso::ao_mover(e, l, bx + 1, by).redesenhar);
    aviso::ao_sair(e);
    EXPECT_FALSE(e.sobre);
    aviso::ao_apertar(e, l, bx, by);
    EXPECT_TRUE(aviso::ao_esconder(e).esconder);
    EXPECT_FALSE(e.apertado);
    // Timer ticks flip aceso and a tick asks to raise the notice; ao_mostrar lights it again
    // whatever the phase.
    aviso::ao_timer(e);
    EXPECT_FALSE(e.aceso);
    EXPECT_TRUE(aviso::ao_timer(e).levantar);
    aviso::ao_timer(e);
    aviso::ao_mostrar(e);
    EXPECT_TRUE(e.aceso);
}

namespace {
// Records each message id posted to it and reports success, so the test sees which messages aviso
// sends to the window.
struct Espiao final : Destinatario {
    std::vector<uint32_t> recebidas;
    bool postar(uint32_t m) noexcept override {
        recebidas.push_back(m);
        return true;
    }
};
}  // namespace

TEST(Aviso, MostrarEEsconderGuardamORegistroEAvisamAJanela) {
    // No window yet: mostrar must still keep the record under its lock.
    JANELA_AVISO = nullptr;
    aviso::mostrar(InfoAviso{"#007", "Suporte", "10.0.0.5", {}, Monotonico::now()});
    {
        std::lock_guard<std::mutex> g(AVISO_ATUAL.trava);
        ASSERT_TRUE(AVISO_ATUAL.aviso);
        EXPECT_EQ(AVISO_ATUAL.aviso->ticket, "#007");
    }
    Espiao espiao;
    // With a window set, mostrar and esconder each post one message, and esconder also clears the
    // record.
    JANELA_AVISO = &espiao;
    aviso::mostrar(InfoAviso{"#008", "Master", "::1", {}, Monotonico::now()});
    aviso::esconder();
    // Cleared before espiao leaves scope, so the global never points at a dead object.
    JANELA_AVISO = nullptr;
    EXPECT_EQ(espiao.recebidas, (std::vector<uint32_t>{WM_AVISO_MOSTRAR, WM_AVISO_ESCONDER}));
    std::lock_guard<std::mutex> g(AVISO_ATUAL.trava);
    EXPECT_FALSE(AVISO_ATUAL.aviso);
}
