// Both local windows of the agent itself under Xvfb (or an Xephyr nested in one, to resize
// its screen), driven from outside with xdotool and xrandr: the consent window for records
// written into its data folder, the notice for a real access served to our RDP test client.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/janelas_x11.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "sessao_arquivos.hpp"
#include "tempo.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

constexpr const char* PEDIDO = "ZarvoPedidoSuporte";
constexpr const char* AVISO = "ZarvoAvisoAcesso";

// The desktop of a test, and the server it is nested in when it has one.
struct Servidores {
    std::unique_ptr<ServidorX> externo;
    std::unique_ptr<ServidorX> x;
};

class JanelasX11 : public ::testing::Test {
protected:
    JanelasX11() : JanelasX11(Servidores{nullptr, std::make_unique<ServidorX>(ServidorX::xvfb(1024, 768))}) {}
    explicit JanelasX11(Servidores s)
        : externo_(std::move(s.externo)), x_(std::move(s.x)), agente_(x_->display()), arquivos_(agente_.pasta()) {}

    const std::string& display() const { return x_->display(); }

    void iniciar() { ASSERT_TRUE(agente_.iniciar()); }

    // Writes the record under the channel's lock, as the channel does.
    void gravar(const Sessao& s) {
        auto tranca = arquivos_.abrir_tranca();
        ASSERT_TRUE(tranca) << tranca.erro().texto();
        auto r = arquivos_.gravar_sessao(s);
        ASSERT_TRUE(r) << r.erro().texto();
    }

    void pedir(uint32_t ticket, EstadoSessao estado = EstadoSessao::AGUARDANDO,
               std::chrono::seconds idade = std::chrono::seconds(0)) {
        Sessao s;
        s.ticket = ticket;
        s.modo = Modo::suporte;
        s.opcoes.gravar = true;
        s.opcoes.mouse = true;
        s.operador = "ana";
        s.inicio = formatar_rfc3339(std::chrono::system_clock::now() - idade);
        s.estado = estado;
        gravar(s);
    }

    // A suporte access as the channel leaves it once allowed, served to our RDP client: its
    // screen is live once the event log holds "inicio".
    std::unique_ptr<ClienteRdp> acessar(uint32_t ticket) {
        Sessao s;
        s.ticket = ticket;
        s.modo = Modo::suporte;
        s.opcoes.gravar = true;
        s.operador = "ana";
        s.inicio = agora_rfc3339();
        s.estado = EstadoSessao::ATIVO;
        s.ativo_desde = s.inicio;
        gravar(s);
        if (::testing::Test::HasFatalFailure()) return nullptr;
        OpcoesClienteRdp o;
        o.porta = agente_.porta();
        o.usuario = agente_.usuario();
        o.senha = agente_.senha();
        o.impressao = agente_.impressao();
        o.largura = 800;  // the server answers with its own size
        o.altura = 600;
        auto c = std::make_unique<ClienteRdp>(o);
        auto r = c->conectar();
        EXPECT_TRUE(r) << r.erro().texto() << "\n" << agente_.log();
        if (!r) return nullptr;
        const auto inicio = evento_do_ticket("inicio", ticket);
        EXPECT_TRUE(inicio) << agente_.log();
        if (!inicio) return nullptr;
        return c;
    }

    // The event log's record of this kind for this ticket, once it is there.
    std::optional<nlohmann::json> evento_do_ticket(const std::string& nome, uint32_t ticket) {
        std::optional<nlohmann::json> achado;
        esperar_que(
            [&] {
                for (const auto& e : agente_.eventos())
                    if (e.is_object() && e.value("evento", "") == nome && e.value("ticket", 0u) == ticket) achado = e;
                return achado.has_value();
            },
            30s);
        return achado;
    }

    std::optional<std::string> resposta() {
        std::error_code e;
        if (!std::filesystem::exists(arquivos_.caminho_resposta(), e)) return std::nullopt;
        return ler(arquivos_.caminho_resposta());
    }

    // Clicks at a point of the window, in its own coordinates.
    void clicar(const JanelaVista& j, int x, int y) {
        ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j.x + x), std::to_string(j.y + y), "click", "1"}), 0);
    }

    // Clicks a button of the consent window until an answer is written (at most 40 tries):
    // right after a remote screen's end the guard on injected presses may still hold, and
    // xdotool's clicks are injected too.
    std::optional<std::string> responder_clicando(const JanelaVista& j, int x, int y) {
        std::optional<std::string> r;
        for (int i = 0; i < 40 && !r && !::testing::Test::HasFatalFailure(); ++i) {
            clicar(j, x, y);
            esperar_que([&] { return (r = resposta()).has_value(); }, 500ms);
        }
        return r;
    }

    // A failed test shows what the agent said on standard error (a sanitizer's report, say).
    void TearDown() override {
        if (HasFailure()) std::cerr << "standard error of the agent:\n" << agente_.erros();
    }

    std::unique_ptr<ServidorX> externo_;  // declared first: it goes last
    std::unique_ptr<ServidorX> x_;
    AgenteTeste agente_;
    Arquivos arquivos_;
};

// Counts how often the record is opened (each pass of the watcher reads it), through
// inotify on its folder: the record is replaced by a rename, so its own inode changes.
class Leituras {
public:
    Leituras(const std::filesystem::path& pasta, std::string nome)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), nome_(std::move(nome)) {
        if (fd_ < 0 || inotify_add_watch(fd_, pasta.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "inotify";
    }
    ~Leituras() {
        if (fd_ >= 0) ::close(fd_);
    }
    void zerar() {
        ler();
        vistas_ = 0;
    }
    // Waits until `n` openings have been seen since the last zerar.
    bool esperar(int n, std::chrono::milliseconds prazo) {
        const auto fim = std::chrono::steady_clock::now() + prazo;
        for (;;) {
            ler();
            if (vistas_ >= n) return true;
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(resta.count()));
        }
    }

private:
    void ler() {
        alignas(inotify_event) char b[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, b, sizeof b);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(b + i);
                if (e->len > 0 && nome_ == e->name) ++vistas_;
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    int fd_;
    std::string nome_;
    int vistas_ = 0;
};

// The raw button releases of a whole display, whoever they reach: a release seen here has
// been taken by the X server and delivered to the windows it goes to.
class SolturasBrutas {
public:
    explicit SolturasBrutas(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        int evento, erro;
        if (!dpy_ || !XQueryExtension(dpy_, "XInputExtension", &opcode_, &evento, &erro)) {
            ADD_FAILURE() << "XInput2 em " << display;
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask m{XIAllDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(dpy_, DefaultRootWindow(dpy_), &m, 1);
        XSync(dpy_, False);
    }
    ~SolturasBrutas() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    // Waits for a release of button 1.
    bool esperar(std::chrono::milliseconds prazo) {
        if (!dpy_) return false;
        const auto fim = std::chrono::steady_clock::now() + prazo;
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(dpy_, &ev.xcookie))
                    continue;
                const bool um = ev.xcookie.evtype == XI_RawButtonRelease &&
                                static_cast<XIRawEvent*>(ev.xcookie.data)->detail == 1;
                XFreeEventData(dpy_, &ev.xcookie);
                if (um) return true;
            }
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return false;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(resta.count()));
        }
    }

private:
    Display* dpy_;
    int opcode_ = 0;
};

// Button centres at scale 1.
constexpr int RECUSAR_X = 247, PERMITIR_X = 367, BOTOES_Y = 134;

}  // namespace

TEST_F(JanelasX11, PedidoApareceNoLugarENoTamanhoEPermitirGravaSim) {
    iniciar();
    pedir(12);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->largura, 440);
    EXPECT_EQ(j->altura, 168);
    EXPECT_EQ(j->x, (1024 - 440) / 2);
    EXPECT_EQ(j->y, (768 - 168) / 3);
    // Paint has happened once the Permitir fill is on screen (left of its centred label).
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 316, j->y + BOTOES_Y) == Rgb{204, 255, 0}; }, 10s));
    EXPECT_EQ(pixel(display(), j->x + 196, j->y + BOTOES_Y), (Rgb{38, 38, 38}));  // Recusar
    EXPECT_EQ(pixel(display(), j->x + 100, j->y + 140), (Rgb{20, 20, 20}));       // body
    const auto canto = pixel(display(), j->x, j->y);  // cut off by the shape: the root shows through
    EXPECT_NE(canto, (Rgb{20, 20, 20}));
    EXPECT_NE(canto, (Rgb{56, 56, 56}));
    capturar(display(), "pedido-escala-1");

    clicar(*j, PERMITIR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "12 sim");
    EXPECT_TRUE(esperar_janela(display(), PEDIDO, false));
}

TEST_F(JanelasX11, ApertarNumBotaoESoltarNoOutroNaoResponde) {
    iniciar();
    pedir(13);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    const auto em = [&](int x) { return std::vector<std::string>{std::to_string(j->x + x), std::to_string(j->y + BOTOES_Y)}; };
    auto a = em(RECUSAR_X), b = em(PERMITIR_X);
    ASSERT_EQ(xdotool(display(), {"mousemove", a[0], a[1], "mousedown", "1", "mousemove", b[0], b[1], "mouseup", "1"}), 0);
    ASSERT_EQ(xdotool(display(), {"mousedown", "1", "mousemove", a[0], a[1], "mouseup", "1"}), 0);
    // Hovering Recusar shows once every earlier event was handled; both buttons plain again
    // with the pointer on the body can only follow the last release.
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 196, j->y + BOTOES_Y) == Rgb{51, 51, 51}; }, 10s));
    ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + 100), std::to_string(j->y + 140)}), 0);
    ASSERT_TRUE(esperar_que(
        [&] {
            return pixel(display(), j->x + 196, j->y + BOTOES_Y) == Rgb{38, 38, 38} &&
                   pixel(display(), j->x + 316, j->y + BOTOES_Y) == Rgb{204, 255, 0};
        },
        10s));
    EXPECT_FALSE(resposta());
    EXPECT_TRUE(janela_por_classe(display(), PEDIDO)->visivel);
    capturar(display(), "pedido-recusar-sob-o-mouse");

    clicar(*j, RECUSAR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "13 nao");
}

// While a connection's screen is live, the XTest device's presses (the remote side's
// injected input, here xdotool's) do not answer a request that appears meanwhile. The agent
// does not watch the record during a connection, so the access goes on.
TEST_F(JanelasX11, APresencaDaTelaRemotaIgnoraCliquesDoXTest) {
    iniciar();
    auto cliente = acessar(14);
    ASSERT_TRUE(cliente);
    pedir(15);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    // Each click, then a move to the other button whose hover shows: the hover can only be
    // drawn once the click before it was handled (and dropped).
    const auto cor = [&](int x) { return pixel(display(), j->x + x, j->y + BOTOES_Y); };
    const auto ir = [&](int x) {
        return xdotool(display(), {"mousemove", std::to_string(j->x + x), std::to_string(j->y + BOTOES_Y)});
    };
    // An answer ends the wait at once.
    const auto ate_cor = [&](int x, Rgb esperada) {
        return esperar_que([&] { return resposta().has_value() || cor(x) == esperada; }, 10s);
    };
    ASSERT_EQ(ir(PERMITIR_X), 0);
    ASSERT_TRUE(ate_cor(316, {220, 255, 77}));
    clicar(*j, PERMITIR_X, BOTOES_Y);
    ASSERT_EQ(ir(RECUSAR_X), 0);
    ASSERT_TRUE(ate_cor(196, {51, 51, 51}));
    ASSERT_FALSE(resposta()) << *resposta();
    clicar(*j, RECUSAR_X, BOTOES_Y);
    ASSERT_EQ(ir(PERMITIR_X), 0);
    ASSERT_TRUE(ate_cor(316, {220, 255, 77}));
    EXPECT_FALSE(resposta());
    EXPECT_TRUE(janela_por_classe(display(), PEDIDO)->visivel);
    EXPECT_TRUE(cliente->conectado());
    EXPECT_FALSE(agente_.evento("fim"));

    // Once the connection has ended the same click answers (the first one after "fim" may
    // still meet the guard, until the windows' loop has handled the end).
    cliente->desconectar();
    ASSERT_TRUE(agente_.esperar_evento("fim")) << agente_.log();
    EXPECT_EQ(responder_clicando(*j, PERMITIR_X, BOTOES_Y), "15 sim");
}

// The remote side presses and releases "Permitir" and its connection ends before the
// windows' loop gets to that click: the loop is held (the test build's hold) from before the
// click until "fim" is booked. The guard holds until the loop has handled every event that
// connection injected, so its click answers nothing however late the loop gets to it. After
// the end the test clicks "Recusar" (through XTest too, so ignored while the guard still
// holds) until an answer comes: it is "nao", never "sim".
TEST_F(JanelasX11, CliqueDaTelaRemotaLogoAntesDoFimNaoResponde) {
    PastaTemporaria pausa;
    const auto segurar = pausa / "segurar";
    const auto segura = pausa / "segurar.segura";  // stands while the loop is held
    agente_.definir_ambiente("ZARVO_TESTE_SEGURAR_JANELAS", segurar.string());
    iniciar();
    auto cliente = acessar(24);
    ASSERT_TRUE(cliente);
    pedir(25);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    SolturasBrutas solturas(display());
    // The loop wakes at least every 500 ms for the window's countdown, and stops there.
    escrever(segurar, "");
    ASSERT_TRUE(esperar_que([&] { return std::filesystem::exists(segura); }, 10s)) << agente_.log();
    const int x = j->x + PERMITIR_X, y = j->y + BOTOES_Y;
    cliente->mover(x, y);
    cliente->botao(BotaoRdp::Esquerdo, true, x, y);
    cliente->botao(BotaoRdp::Esquerdo, false, x, y);
    ASSERT_TRUE(solturas.esperar(10s));
    cliente->desconectar();
    const bool fim = agente_.esperar_evento("fim").has_value();
    // Let go whatever happened, so the agent is not left held.
    std::filesystem::remove(segurar);
    ASSERT_TRUE(fim) << agente_.log();
    ASSERT_TRUE(esperar_que([&] { return !std::filesystem::exists(segura); }, 10s));

    const auto r = responder_clicando(*j, RECUSAR_X, BOTOES_Y);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "25 nao");
}

TEST_F(JanelasX11, AJanelaSaiQuandoORegistroFechaEVoltaParaUmNovo) {
    iniciar();
    pedir(15);
    ASSERT_TRUE(esperar_janela(display(), PEDIDO, true));
    pedir(15, EstadoSessao::ENCERRADO);
    ASSERT_TRUE(esperar_janela(display(), PEDIDO, false));
    pedir(16);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    clicar(*j, PERMITIR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "16 sim");
}

TEST_F(JanelasX11, UmPedidoAnteriorAsJanelasAparece) {
    pedir(20);
    iniciar();
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    clicar(*j, RECUSAR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "20 nao");
}

TEST_F(JanelasX11, AJanelaSeEscondeNoPrazoSemQueORegistroMude) {
    iniciar();
    // About 3 to 4 s are left of the request's 60 s.
    pedir(21, EstadoSessao::AGUARDANDO, 56s);
    ASSERT_TRUE(esperar_janela(display(), PEDIDO, true));
    Leituras leituras(agente_.pasta(), arquivos_.caminho_sessao().filename());
    ASSERT_TRUE(esperar_janela(display(), PEDIDO, false));
    // The watcher does not bring back a request it already showed: three more of its passes
    // read the record, and the window stays hidden.
    leituras.zerar();
    ASSERT_TRUE(leituras.esperar(3, 10s));
    EXPECT_FALSE(janela_por_classe(display(), PEDIDO)->visivel);
    EXPECT_FALSE(resposta());
}

TEST_F(JanelasX11, ArrastarPeloCorpoMoveAJanela) {
    iniciar();
    pedir(17);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + 60), std::to_string(j->y + 140), "mousedown", "1",
                                  "mousemove", std::to_string(j->x + 110), std::to_string(j->y + 110), "mouseup", "1"}),
              0);
    ASSERT_TRUE(esperar_que(
        [&] {
            const auto v = janela_por_classe(display(), PEDIDO);
            return v && v->x == j->x + 50 && v->y == j->y - 30;
        },
        10s));
    EXPECT_FALSE(resposta());
}

TEST_F(JanelasX11, Com144DpiAJanelaEUmaVezEMeiaMaior) {
    propriedade_raiz(display(), "RESOURCE_MANAGER", "8s", "Xft.dpi:\t144\n");
    iniciar();
    pedir(18);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->largura, 660);
    EXPECT_EQ(j->altura, 252);
    EXPECT_EQ(j->x, (1024 - 660) / 2);
    EXPECT_EQ(j->y, (768 - 252) / 3);
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 474, j->y + 201) == Rgb{204, 255, 0}; }, 10s));
    capturar(display(), "pedido-escala-1.5");
    clicar(*j, 550, 201);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "18 sim");
}

TEST_F(JanelasX11, AvisoNoCantoSuperiorDireitoEEncerrarTerminaOAcesso) {
    propriedade_raiz(display(), "_NET_WORKAREA", "32c", "0, 24, 1024, 744");
    iniciar();
    auto cliente = acessar(7);
    ASSERT_TRUE(cliente);
    const auto j = esperar_janela(display(), AVISO, true);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->largura, 344);
    EXPECT_EQ(j->altura, 62);
    EXPECT_EQ(j->x, 1024 - 344 - 16);
    EXPECT_EQ(j->y, 24 + 16);
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 246, j->y + 31) == Rgb{46, 20, 20}; }, 10s));
    EXPECT_EQ(pixel(display(), j->x + 5, j->y + 31), (Rgb{30, 30, 30}));
    capturar(display(), "aviso-escala-1");

    // Pressed on the button but released outside: the access goes on. Each step waits for
    // its colour (over, held, plain), so the plain button follows the release.
    const auto botao = [&] { return pixel(display(), j->x + 246, j->y + 31); };
    const auto em = [&](int y) { return std::vector<std::string>{std::to_string(j->x + 286), std::to_string(j->y + y)}; };
    ASSERT_EQ(xdotool(display(), {"mousemove", em(31)[0], em(31)[1]}), 0);
    ASSERT_TRUE(esperar_que([&] { return botao() == Rgb{74, 24, 24}; }, 10s));
    ASSERT_EQ(xdotool(display(), {"mousedown", "1"}), 0);
    ASSERT_TRUE(esperar_que([&] { return botao() == Rgb{58, 20, 20}; }, 10s));
    ASSERT_EQ(xdotool(display(), {"mousemove", em(100)[0], em(100)[1], "mouseup", "1"}), 0);
    // An "Encerrar" ends the wait at once.
    const auto encerrou = [&] { return agente_.log().find("acesso encerrado no PC") != std::string::npos; };
    ASSERT_TRUE(esperar_que([&] { return encerrou() || botao() == Rgb{46, 20, 20}; }, 10s));
    EXPECT_FALSE(encerrou());
    EXPECT_TRUE(cliente->conectado());
    EXPECT_TRUE(janela_por_classe(display(), AVISO)->visivel);

    clicar(*j, 286, 31);
    ASSERT_TRUE(cliente->esperar_fim(30s)) << agente_.log();
    EXPECT_TRUE(cliente->caiu());
    const auto fim = agente_.esperar_evento("fim");
    ASSERT_TRUE(fim) << agente_.log();
    EXPECT_EQ((*fim)["encerrado_por"], "pc");
    EXPECT_EQ((*fim)["ticket"], 7);
    EXPECT_TRUE(esperar_janela(display(), AVISO, false));
    // Only one "Encerrar" came through.
    const auto log = agente_.log();
    const auto primeiro = log.find("acesso encerrado no PC");
    ASSERT_NE(primeiro, std::string::npos);
    EXPECT_EQ(log.find("acesso encerrado no PC", primeiro + 1), std::string::npos) << log;
}

TEST_F(JanelasX11, OLacoTerminaQuandoODisplaySai) {
    iniciar();
    pedir(19);
    ASSERT_TRUE(esperar_janela(display(), PEDIDO, true));
    ASSERT_TRUE(std::filesystem::exists(agente_.pasta() / "no-ar"));
    x_.reset();
    const auto status = agente_.processo().esperar(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(agente_.erros().find("zarvo-agente: a janela do aviso fechou\n"), std::string::npos) << agente_.erros();
    EXPECT_FALSE(std::filesystem::exists(agente_.pasta() / "no-ar"));
}

namespace {

int xrandr(const std::string& display, std::vector<std::string> argumentos) {
    argumentos.insert(argumentos.begin(), "xrandr");
    return executar(std::move(argumentos), {.ambiente = {{"DISPLAY", display}}}, 10s).status;
}

// The window, once it is shown at (x, y).
std::optional<JanelaVista> esperar_em(const std::string& display, const std::string& classe, int x, int y) {
    std::optional<JanelaVista> j;
    esperar_que(
        [&] {
            j = janela_por_classe(display, classe);
            return j && j->visivel && j->x == x && j->y == y;
        },
        15s);
    if (j && !(j->visivel && j->x == x && j->y == y)) {
        ADD_FAILURE() << classe << " em " << j->x << "," << j->y << (j->visivel ? "" : " (oculta)") << ", esperada em "
                      << x << "," << y;
        return std::nullopt;
    }
    return j;
}

bool dentro(const JanelaVista& j, int x, int y, int largura, int altura) {
    return j.x >= x && j.y >= y && j.x + j.largura <= x + largura && j.y + j.altura <= y + altura;
}

// Two monitors on a 1984 x 768 screen: "esquerda" 1024 x 768 at 0,0 (with the screen's only
// output) and the primary "direita" 960 x 600 at (1024, 100); a panel keeps the screen's
// bottom from 650 on.
class JanelasDoisMonitores : public JanelasX11 {
protected:
    JanelasDoisMonitores() : JanelasX11(Servidores{nullptr, std::make_unique<ServidorX>(ServidorX::xvfb(1984, 768))}) {}
    void SetUp() override {
        ASSERT_EQ(xrandr(display(), {"--setmonitor", "esquerda", "1024/270x768/203+0+0", "screen"}), 0);
        ASSERT_EQ(xrandr(display(), {"--setmonitor", "*direita", "960/254x600/158+1024+100", "none"}), 0);
        propriedade_raiz(display(), "_NET_WORKAREA", "32c", "0, 0, 1984, 650");
    }
    static constexpr int MX = 1024, MY = 100, ML = 960, MA = 600;
};

}  // namespace

// Both windows on the primary monitor, inside its part of the work area; the client gets that
// monitor's desktop, sees the notice on it, and its own click lands on "Encerrar".
TEST_F(JanelasDoisMonitores, AsJanelasEACapturaFicamNoMonitorPrincipal) {
    iniciar();
    pedir(31);
    const auto p = esperar_em(display(), PEDIDO, MX + (ML - 440) / 2, MY + (650 - MY - 168) / 3);
    ASSERT_TRUE(p);
    EXPECT_TRUE(dentro(*p, MX, MY, ML, MA));
    clicar(*p, PERMITIR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "31 sim");

    auto cliente = acessar(32);
    ASSERT_TRUE(cliente);
    const auto a = esperar_em(display(), AVISO, MX + ML - 344 - 16, MY + 16);
    ASSERT_TRUE(a);
    EXPECT_TRUE(dentro(*a, MX, MY, ML, MA));
    // The notice's button, as the client sees it on the desktop it is served.
    const int bx = a->x - MX + 246, by = a->y - MY + 31;
    const auto q = cliente->esperar(
        [&](const Quadro& q) { return q.largura == ML && q.altura == MA && q.rgb(bx, by) == 0x2E1414; }, 20s);
    ASSERT_TRUE(q) << cliente->quadro().largura << "x" << cliente->quadro().altura << "\n" << agente_.log();
    capturar(display(), "dois-monitores");

    cliente->mover(bx + 40, by);
    cliente->botao(BotaoRdp::Esquerdo, true, bx + 40, by);
    cliente->botao(BotaoRdp::Esquerdo, false, bx + 40, by);
    ASSERT_TRUE(cliente->esperar_fim(30s)) << agente_.log();
    const auto fim = evento_do_ticket("fim", 32);
    ASSERT_TRUE(fim) << agente_.log();
    EXPECT_EQ((*fim)["encerrado_por"], "pc");
}

// Another monitor made primary while the consent window is shown: it goes over to that one.
TEST_F(JanelasDoisMonitores, OPedidoVaiParaONovoMonitorPrincipal) {
    iniciar();
    pedir(33);
    ASSERT_TRUE(esperar_em(display(), PEDIDO, MX + (ML - 440) / 2, MY + (650 - MY - 168) / 3));
    // (The server refuses to redefine a monitor in place: it goes, and comes back primary.)
    ASSERT_EQ(xrandr(display(), {"--delmonitor", "esquerda"}), 0);
    ASSERT_EQ(xrandr(display(), {"--setmonitor", "*esquerda", "1024/270x768/203+0+0", "screen"}), 0);
    const auto j = esperar_em(display(), PEDIDO, (1024 - 440) / 2, (650 - 168) / 3);
    ASSERT_TRUE(j) << agente_.log();
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 316, j->y + BOTOES_Y) == Rgb{204, 255, 0}; }, 10s));
    clicar(*j, PERMITIR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "33 sim");
}

namespace {

// The agent's desktop is an Xephyr of 1024 x 768 whose screen xrandr resizes.
class JanelasRedimensionadas : public JanelasX11 {
protected:
    JanelasRedimensionadas() : JanelasX11(servidores()) {}
    static Servidores servidores() {
        Servidores s;
        s.externo = std::make_unique<ServidorX>(ServidorX::xvfb(1600, 1200));
        s.x = std::make_unique<ServidorX>(ServidorX::xephyr(s.externo->display(), 1024, 768));
        return s;
    }
    void redimensionar(int largura, int altura) {
        ASSERT_EQ(xrandr(display(), {"-s", std::to_string(largura) + "x" + std::to_string(altura)}), 0);
    }
};

}  // namespace

// The screen shrinks, then grows, with the notice shown: each time it goes back to the
// corner, dragged away or not, and "Encerrar" there ends the access.
TEST_F(JanelasRedimensionadas, AvisoVoltaAoCantoEEncerrarFuncionaAposCadaMudanca) {
    iniciar();
    struct Passo {
        uint32_t ticket;
        int largura, altura;
        bool arrastar;
    };
    const Passo passos[] = {{40, 800, 600, false}, {41, 1280, 960, true}};
    int largura = 1024;
    for (const auto& p : passos) {
        SCOPED_TRACE(std::to_string(p.largura) + "x" + std::to_string(p.altura));
        auto cliente = acessar(p.ticket);
        ASSERT_TRUE(cliente);
        auto j = esperar_em(display(), AVISO, largura - 344 - 16, 16);
        ASSERT_TRUE(j);
        if (p.arrastar) {
            ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + 5), std::to_string(j->y + 31), "mousedown",
                                          "1", "mousemove", std::to_string(j->x - 195), std::to_string(j->y + 231),
                                          "mouseup", "1"}),
                      0);
            ASSERT_TRUE(esperar_em(display(), AVISO, j->x - 200, j->y + 200));
        }
        redimensionar(p.largura, p.altura);
        if (HasFatalFailure()) return;
        j = esperar_em(display(), AVISO, p.largura - 344 - 16, 16);
        ASSERT_TRUE(j) << agente_.log();
        largura = p.largura;
        // The client follows the new size, and the button is painted where it now is.
        ASSERT_TRUE(cliente->esperar([&](const Quadro& q) { return q.largura == p.largura && q.altura == p.altura; },
                                     20s))
            << cliente->quadro().largura << "x" << cliente->quadro().altura;
        ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 246, j->y + 31) == Rgb{46, 20, 20}; }, 10s));
        capturar(display(), "aviso-apos-" + std::to_string(p.largura) + "x" + std::to_string(p.altura));
        clicar(*j, 286, 31);
        ASSERT_TRUE(cliente->esperar_fim(30s)) << agente_.log();
        const auto fim = evento_do_ticket("fim", p.ticket);
        ASSERT_TRUE(fim) << agente_.log();
        EXPECT_EQ((*fim)["encerrado_por"], "pc");
        EXPECT_TRUE(esperar_janela(display(), AVISO, false));
    }
}

// The consent window goes back to the middle, a third of the way down, of each new size.
TEST_F(JanelasRedimensionadas, PedidoVoltaAoSeuLugarQuandoATelaMuda) {
    iniciar();
    pedir(50);
    ASSERT_TRUE(esperar_em(display(), PEDIDO, (1024 - 440) / 2, (768 - 168) / 3));
    std::optional<JanelaVista> j;
    for (auto [l, a] : {std::pair{800, 600}, std::pair{1280, 960}}) {
        redimensionar(l, a);
        if (HasFatalFailure()) return;
        j = esperar_em(display(), PEDIDO, (l - 440) / 2, (a - 168) / 3);
        ASSERT_TRUE(j) << l << "x" << a << "\n" << agente_.log();
    }
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 316, j->y + BOTOES_Y) == Rgb{204, 255, 0}; }, 10s));
    clicar(*j, PERMITIR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "50 sim");
}

// A window manager publishes the work area of a new screen a moment after the change: the
// screen grows from 1024 x 768 to 1280 x 960 with a 68 px panel kept at the top, and the work
// area for the new size comes only once the windows' loop has seen the new screen (and still
// intersects the old work area with it). Both windows then follow it, and follow the panel
// as it moves from the top to the bottom; "Encerrar" and "Permitir" work where they end up.
TEST_F(JanelasRedimensionadas, AsJanelasSeguemAAreaDeTrabalhoPublicadaDepoisDaMudanca) {
    propriedade_raiz(display(), "_NET_WORKAREA", "32c", "0, 68, 1024, 700");
    iniciar();
    auto cliente = acessar(60);
    ASSERT_TRUE(cliente);
    pedir(61);
    auto a = esperar_em(display(), AVISO, 1024 - 344 - 16, 68 + 16);
    ASSERT_TRUE(a);
    ASSERT_TRUE(esperar_em(display(), PEDIDO, (1024 - 440) / 2, 68 + (700 - 168) / 3));

    redimensionar(1280, 960);
    if (HasFatalFailure()) return;
    // The pointer over "Encerrar" lights it once the loop has handled the motion, which the
    // X server queued for it after the screen's change: the new screen has been seen, with
    // the work area still as it was.
    ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(a->x + 246), std::to_string(a->y + 31)}), 0);
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), a->x + 246, a->y + 31) == Rgb{74, 24, 24}; }, 10s));
    ASSERT_EQ(xdotool(display(), {"mousemove", "5", "5"}), 0);
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), a->x + 246, a->y + 31) == Rgb{46, 20, 20}; }, 10s));
    ASSERT_TRUE(esperar_em(display(), AVISO, 1024 - 344 - 16, 68 + 16));
    ASSERT_TRUE(esperar_em(display(), PEDIDO, (1024 - 440) / 2, 68 + (700 - 168) / 3));

    struct Passo {
        const char* area;
        int topo;  // of the work area, 892 px high
    };
    const Passo passos[] = {{"0, 68, 1280, 892", 68}, {"0, 0, 1280, 892", 0}};
    std::optional<JanelaVista> p;
    for (const auto& passo : passos) {
        SCOPED_TRACE(passo.area);
        propriedade_raiz(display(), "_NET_WORKAREA", "32c", passo.area);
        a = esperar_em(display(), AVISO, 1280 - 344 - 16, passo.topo + 16);
        ASSERT_TRUE(a) << agente_.log();
        p = esperar_em(display(), PEDIDO, (1280 - 440) / 2, passo.topo + (892 - 168) / 3);
        ASSERT_TRUE(p) << agente_.log();
    }
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), a->x + 246, a->y + 31) == Rgb{46, 20, 20}; }, 10s));
    capturar(display(), "janelas-apos-a-area-de-trabalho");
    clicar(*a, 286, 31);
    ASSERT_TRUE(cliente->esperar_fim(30s)) << agente_.log();
    const auto fim = evento_do_ticket("fim", 60);
    ASSERT_TRUE(fim) << agente_.log();
    EXPECT_EQ((*fim)["encerrado_por"], "pc");
    EXPECT_EQ(responder_clicando(*p, PERMITIR_X, BOTOES_Y), "61 sim");
}
