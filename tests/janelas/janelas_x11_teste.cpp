// Both local windows for real under Xvfb, driven from outside with xdotool.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "apoio/janelas_x11.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "sessao_arquivos.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

constexpr const char* PEDIDO = "ZarvoPedidoSuporte";
constexpr const char* AVISO = "ZarvoAvisoAcesso";

class JanelasX11 : public ::testing::Test {
protected:
    JanelasX11() : x_(std::make_unique<ServidorX>(ServidorX::xvfb(1024, 768))), arquivos_(pasta_.caminho()) {}

    const std::string& display() const { return x_->display(); }

    void iniciar(std::vector<std::string> extra = {}) {
        std::vector<std::string> a{(pasta_binarios() / "janelas-anfitriao").string(), pasta_.caminho().string()};
        a.insert(a.end(), extra.begin(), extra.end());
        anfitriao_ = std::make_unique<Processo>(std::move(a), Processo::Opcoes{.ambiente = {{"DISPLAY", display()}},
                                                                                .juntar_erros = true});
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
        ASSERT_TRUE(arquivos_.gravar_sessao(s));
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

    std::unique_ptr<ServidorX> x_;
    PastaTemporaria pasta_;
    Arquivos arquivos_;
    std::unique_ptr<Processo> anfitriao_;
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
    // Hovering Recusar shows once every earlier event was handled.
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 196, j->y + BOTOES_Y) == Rgb{51, 51, 51}; }, 10s));
    EXPECT_FALSE(resposta());
    EXPECT_TRUE(janela_por_classe(display(), PEDIDO)->visivel);
    capturar(display(), "pedido-recusar-sob-o-mouse");

    clicar(*j, RECUSAR_X, BOTOES_Y);
    ASSERT_TRUE(esperar_que([&] { return resposta().has_value(); }, 10s));
    EXPECT_EQ(resposta(), "13 nao");
}

TEST_F(JanelasX11, APresencaDaTelaRemotaIgnoraCliquesDoXTest) {
    iniciar({"--tela-remota"});
    pedir(14);
    const auto j = esperar_janela(display(), PEDIDO, true);
    ASSERT_TRUE(j);
    clicar(*j, PERMITIR_X, BOTOES_Y);
    clicar(*j, RECUSAR_X, BOTOES_Y);
    // Hover still works, so the clicks went through the loop and were dropped.
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 196, j->y + BOTOES_Y) == Rgb{51, 51, 51}; }, 10s));
    EXPECT_FALSE(resposta());
    EXPECT_TRUE(janela_por_classe(display(), PEDIDO)->visivel);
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
    Leituras leituras(pasta_.caminho(), arquivos_.caminho_sessao().filename());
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

TEST_F(JanelasX11, AvisoNoCantoSuperiorDireitoEEncerrarChegaAoServidor) {
    propriedade_raiz(display(), "_NET_WORKAREA", "32c", "0, 24, 1024, 744");
    iniciar({"--aviso", "#007", "Suporte", "10.0.0.5", "gravando"});
    const auto j = esperar_janela(display(), AVISO, true);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->largura, 344);
    EXPECT_EQ(j->altura, 62);
    EXPECT_EQ(j->x, 1024 - 344 - 16);
    EXPECT_EQ(j->y, 24 + 16);
    ASSERT_TRUE(esperar_que([&] { return pixel(display(), j->x + 246, j->y + 31) == Rgb{46, 20, 20}; }, 10s));
    EXPECT_EQ(pixel(display(), j->x + 5, j->y + 31), (Rgb{30, 30, 30}));
    capturar(display(), "aviso-escala-1");

    // Pressed on the button but released outside: nothing reaches the server.
    ASSERT_EQ(xdotool(display(), {"mousemove", std::to_string(j->x + 286), std::to_string(j->y + 31), "mousedown", "1",
                                  "mousemove", std::to_string(j->x + 286), std::to_string(j->y + 100), "mouseup", "1"}),
              0);
    clicar(*j, 286, 31);
    const auto linha = anfitriao_->ler_linha(10s);
    ASSERT_TRUE(linha);
    EXPECT_EQ(*linha, "ENCERRAR");
    EXPECT_TRUE(esperar_janela(display(), AVISO, false));
    // Only one "Encerrar" came through: the host's next output is its end.
    x_.reset();
    const auto resto = anfitriao_->saida_restante(10s);
    EXPECT_EQ(resto.find("ENCERRAR"), std::string::npos) << resto;
}

TEST_F(JanelasX11, OLacoTerminaQuandoODisplaySai) {
    iniciar();
    pedir(19);
    ASSERT_TRUE(esperar_janela(display(), PEDIDO, true));
    x_.reset();
    const auto status = anfitriao_->esperar(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(anfitriao_->saida_restante(5s).find("janelas-anfitriao: a janela do aviso fechou"), std::string::npos);
}
