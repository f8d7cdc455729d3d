// The error message box on a real X server: shown only without a usable standard output,
// captioned "Zarvo agente", closed by Enter or by its OK button.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "arquivo.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

std::string agente() { return (pasta_binarios() / "zarvo-agente").string(); }

Processo::Opcoes ambiente(const std::string& display, const PastaTemporaria& p) {
    Processo::Opcoes o;
    o.ambiente = {{"DISPLAY", display}, {"ZARVO_PASTA", (p / "dados").string()},
                  {"XDG_RUNTIME_DIR", p.caminho().string()}};
    return o;
}

// The agent with its standard output closed, as when started by a desktop session.
Processo sem_saida(std::vector<std::string> args, Processo::Opcoes o) {
    std::vector<std::string> a{"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", agente()};
    a.insert(a.end(), args.begin(), args.end());
    o.capturar_saida = false;
    return Processo(a, o);
}

std::string janela_da_caixa(const std::string& display) {
    std::string janela;
    esperar_que(
        [&] {
            auto r = executar({"xdotool", "search", "--onlyvisible", "--name", "^Zarvo agente$"},
                              {.ambiente = {{"DISPLAY", display}}}, 10s);
            if (r.status == 0 && !r.saida.empty()) janela = r.saida.substr(0, r.saida.find('\n'));
            return !janela.empty();
        },
        30s);
    return janela;
}

Execucao xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return executar(args, {.ambiente = {{"DISPLAY", display}}}, 10s);
}

bool foco_em(const std::string& display, const std::string& janela) {
    return esperar_que(
        [&] {
            auto f = xdotool(display, {"getwindowfocus"});
            return f.status == 0 && f.saida == janela + "\n";
        },
        30s);
}

// The box's loop is still running, having handled everything sent to it before: unmapped
// and mapped again, it takes the focus back when it reads the new MapNotify.
bool ainda_aberta(const std::string& display, const std::string& janela) {
    if (xdotool(display, {"windowunmap", "--sync", janela}).status != 0) return false;
    if (xdotool(display, {"windowmap", "--sync", janela}).status != 0) return false;
    return foco_em(display, janela);
}

}  // namespace

TEST(CaixaX11, SemSaidaPadraoMostraACaixaEFechaComEnter) {
    auto x = ServidorX::xvfb(800, 600);
    PastaTemporaria p;
    auto agente = sem_saida({"--escutar", "3390"}, ambiente(x.display(), p));
    const std::string janela = janela_da_caixa(x.display());
    ASSERT_FALSE(janela.empty());
    // It waits for the person to close it.
    ASSERT_TRUE(foco_em(x.display(), janela));
    ASSERT_TRUE(ainda_aberta(x.display(), janela));
    EXPECT_FALSE(agente.esperar(0ms));
    // Enter goes to the box, which has the focus.
    auto r = executar({"xdotool", "key", "Return"}, {.ambiente = {{"DISPLAY", x.display()}}}, 10s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(agente.esperar(30s), 1);
}

TEST(CaixaX11, FechaPeloBotaoOk) {
    auto x = ServidorX::xvfb(800, 600);
    PastaTemporaria p;
    auto agente = sem_saida({"desconhecida"}, ambiente(x.display(), p));
    const std::string janela = janela_da_caixa(x.display());
    ASSERT_FALSE(janela.empty());
    auto g = executar({"xdotool", "getwindowgeometry", "--shell", janela}, {.ambiente = {{"DISPLAY", x.display()}}}, 10s);
    ASSERT_EQ(g.status, 0);
    int largura = 0, altura = 0;
    std::istringstream linhas(g.saida);
    for (std::string l; std::getline(linhas, l);) {
        if (l.rfind("WIDTH=", 0) == 0) largura = std::stoi(l.substr(6));
        if (l.rfind("HEIGHT=", 0) == 0) altura = std::stoi(l.substr(7));
    }
    ASSERT_GT(largura, 100);
    // A click beside the button does nothing; on it, the box closes.
    auto r = executar({"xdotool", "mousemove", "--window", janela, "5", "5", "click", "1"},
                      {.ambiente = {{"DISPLAY", x.display()}}}, 10s);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(ainda_aberta(x.display(), janela));
    EXPECT_FALSE(agente.esperar(0ms));
    r = executar({"xdotool", "mousemove", "--window", janela, std::to_string(largura - 56), std::to_string(altura - 29),
                  "click", "1"},
                 {.ambiente = {{"DISPLAY", x.display()}}}, 10s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(agente.esperar(30s), 1);
}

// A server that cannot be set up shows its error in the box, which waits for the person:
// meanwhile no heartbeat says that an agent is there.
TEST(CaixaX11, ServidorQueNaoSobeTiraONoArAntesDaCaixa) {
    auto x = ServidorX::xvfb(800, 600);
    PastaTemporaria p;
    const int porta = porta_livre();
    const auto ocupa = ocupar_porta(porta);
    ASSERT_TRUE(ocupa.valido());

    auto agente = sem_saida({"--escutar", "127.0.0.1:" + std::to_string(porta)}, ambiente(x.display(), p));
    const std::string janela = janela_da_caixa(x.display());
    ASSERT_FALSE(janela.empty());
    EXPECT_NE(ler_ou_vazio(p / "dados" / "agente.log").find(" INFO zarvo_agente: agente no ar "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(p / "dados" / "no-ar"));
    const auto preparar = executar({(pasta_binarios() / "zarvo-canal").string(), "preparar"},
                                   {.ambiente = {{"ZARVO_PASTA", (p / "dados").string()}, {"ProgramData", std::nullopt}}},
                                   30s);
    EXPECT_EQ(preparar.saida, "SEM_SESSAO\n");
    EXPECT_FALSE(agente.esperar(0ms));
    ASSERT_TRUE(foco_em(x.display(), janela));
    EXPECT_EQ(xdotool(x.display(), {"key", "Return"}).status, 0);
    EXPECT_EQ(agente.esperar(30s), 1);
    EXPECT_FALSE(std::filesystem::exists(p / "dados" / "no-ar"));
}

TEST(CaixaX11, ComSaidaPadraoOuSemDisplayNaoHaCaixa) {
    auto x = ServidorX::xvfb(800, 600);
    PastaTemporaria p;
    // Standard output open: the error goes to standard error only.
    auto o = ambiente(x.display(), p);
    o.juntar_erros = true;
    auto r = executar({agente(), "desconhecida"}, o, 30s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.saida, "zarvo-agente: opcao desconhecida: desconhecida (veja --ajuda)\n");
    // No standard output and no display: nothing to show it on.
    auto sem_display = ambiente(x.display(), p);
    sem_display.ambiente["DISPLAY"] = std::nullopt;
    auto a = sem_saida({"desconhecida"}, sem_display);
    EXPECT_EQ(a.esperar(30s), 1);
}
