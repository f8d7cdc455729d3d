// zarvo-agente as a real process: exit statuses, the banner, the sub-command canal, one
// agent per user and display, and the heartbeat file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agente_inicio.hpp"
#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "arquivo.hpp"

using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

std::string agente() { return (pasta_binarios() / "zarvo-agente").string(); }
std::string canal() { return (pasta_binarios() / "zarvo-canal").string(); }

std::size_t contar(const std::string& texto, const std::string& parte) {
    std::size_t n = 0;
    for (auto i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
    return n;
}

// Everything of one agent's world in a fresh folder: data folder, lock folder, no display.
struct Mundo {
    PastaTemporaria raiz;
    std::filesystem::path dados = raiz / "dados";

    Processo::Opcoes opcoes(bool juntar_erros = true) const {
        Processo::Opcoes o;
        o.ambiente = {{"ZARVO_PASTA", dados.string()},
                      {"ProgramData", std::nullopt},
                      {"XDG_RUNTIME_DIR", raiz.caminho().string()},
                      {"DISPLAY", ":zarvo-teste"},
                      {"COMPUTERNAME", "balcao-3"},
                      {"SSH_ORIGINAL_COMMAND", std::nullopt}};
        o.juntar_erros = juntar_erros;
        return o;
    }
    Execucao rodar(std::vector<std::string> args, bool juntar_erros = true) const {
        args.insert(args.begin(), agente());
        return executar(std::move(args), opcoes(juntar_erros), 60s);
    }
    std::string log() const { return ler_ou_vazio(dados / "agente.log"); }
};

// A running agent needs a desktop for its windows and a free port for its listener.
struct Desktop {
    ServidorX x = ServidorX::xvfb(640, 480);
    std::vector<std::string> args() const {
        return {agente(), "--escutar", "127.0.0.1:" + std::to_string(porta_livre())};
    }
    Processo::Opcoes opcoes(const Mundo& m) const {
        auto o = m.opcoes();
        o.ambiente["DISPLAY"] = x.display();
        return o;
    }
};

}  // namespace

TEST(AgenteProcesso, AjudaSaiComZero) {
    Mundo m;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--ajuda"}, {"-h", "x"}, {"--help"}, {"/?"},
                                                                  {"--sem-nla", "--ajuda", "--escutar"}}) {
        const auto r = m.rodar(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.saida, zarvo::agente::ajuda()) << args[0];
    }
    // Help comes before the data folder: nothing was created.
    EXPECT_FALSE(std::filesystem::exists(m.dados));
}

TEST(AgenteProcesso, OpcaoRuimSaiComUmEAErroNaSaidaDeErros) {
    Mundo m;
    const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
        {{"x", "--ajuda"}, "zarvo-agente: opcao desconhecida: x (veja --ajuda)\n"},
        {{"--escutar"}, "zarvo-agente: --escutar precisa de IP:PORTA\n"},
        {{"--escutar", "3390"}, "zarvo-agente: --escutar: '3390' nao e IP:PORTA: sintaxe de endereco invalida\n"},
        {{"--sem-nla", "canal"}, "zarvo-agente: opcao desconhecida: canal (veja --ajuda)\n"},
        {{"Canal"}, "zarvo-agente: opcao desconhecida: Canal (veja --ajuda)\n"},
    };
    for (const auto& [args, esperado] : casos) {
        const auto r = m.rodar(args);
        EXPECT_EQ(r.status, 1) << esperado;
        EXPECT_EQ(r.saida, esperado);
    }
    EXPECT_FALSE(std::filesystem::exists(m.dados));
}

TEST(AgenteProcesso, PastaDeDadosInutilizavelSaiComUm) {
    Mundo m;
    escrever(m.raiz / "arquivo", "x");
    auto o = m.opcoes();
    o.ambiente["ZARVO_PASTA"] = (m.raiz / "arquivo" / "dados").string();
    auto r = executar({agente(), "--preparar"}, o, 60s);
    EXPECT_EQ(r.status, 1);
    const std::string inicio = "zarvo-agente: criando " + (m.raiz / "arquivo" / "dados").string() + ": ";
    EXPECT_EQ(r.saida.substr(0, inicio.size()), inicio) << r.saida;
    EXPECT_EQ(std::count(r.saida.begin(), r.saida.end(), '\n'), 1) << r.saida;
    o.ambiente["ZARVO_PASTA"] = std::nullopt;
    r = executar({agente()}, o, 60s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.saida, "zarvo-agente: ProgramData nao definido\n");
}

TEST(AgenteProcesso, CanalSemPastaDeDados) {
    Mundo m;
    auto o = m.opcoes();
    o.ambiente["ZARVO_PASTA"] = std::nullopt;
    for (const auto& args : std::vector<std::vector<std::string>>{{"canal"}, {"canal", "preparar"}}) {
        std::vector<std::string> tudo{agente()};
        tudo.insert(tudo.end(), args.begin(), args.end());
        const auto r = executar(tudo, o, 60s);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.saida, "ERRO interno_pasta\n");
    }
}

// The same bytes and statuses as zarvo-canal, beside a running agent, and no log. Each
// program works on a data folder of its own, so that both meet the same files.
TEST(AgenteProcesso, CanalIgualAoZarvoCanal) {
    Mundo m;
    Desktop d;
    Processo vivo(d.args(), d.opcoes(m));
    // Started whole: the server's line is the last one of its start.
    ASSERT_TRUE(esperar_que([&] { return contar(m.log(), "Zarvo agente no ar") == 1; }, 30s));
    const std::string log_antes = m.log();
    Mundo outro;
    std::filesystem::create_directories(outro.dados);
    escrever(outro.dados / "no-ar", "{\"pid\":1,\"trava\":false}");
    struct Caso {
        std::vector<std::string> args;
        std::optional<std::string> comando_ssh;
    };
    const std::vector<Caso> casos = {
        {{"preparar"}, {}},
        {{"estado", "1"}, {}},
        {{"estado", "1234567"}, {}},
        {{"fechar"}, {}},
        {{"verbo-estranho"}, {}},
        {{"chat"}, {}},
        {{}, {}},
        {{}, std::string("preparar")},
        {{"abrir", "master", "snnnnn", "ana"}, {}},
        {{"estado", "1"}, {}},
        {{"abrir", "master", "snnnnn", "bia"}, {}},
        {{"fechar", "1", "fim_de_turno"}, {}},
        {{"estado", "1"}, {}},
    };
    for (const auto& c : casos) {
        const std::string nome = c.args.empty() ? "(vazio)" : c.args[0];
        auto o = m.opcoes(false);
        o.ambiente["SSH_ORIGINAL_COMMAND"] = c.comando_ssh;
        std::vector<std::string> a{agente(), "canal"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        const auto pelo_agente = executar(a, o, 60s);
        auto o2 = outro.opcoes(false);
        o2.ambiente["SSH_ORIGINAL_COMMAND"] = c.comando_ssh;
        std::vector<std::string> b{canal()};
        b.insert(b.end(), c.args.begin(), c.args.end());
        const auto pelo_canal = executar(b, o2, 60s);
        EXPECT_EQ(pelo_agente.status, pelo_canal.status) << nome;
        EXPECT_EQ(pelo_agente.saida, pelo_canal.saida) << nome;
        EXPECT_FALSE(pelo_agente.saida.empty()) << nome;
    }
    // The running agent was not disturbed and the sub-command wrote no log line.
    EXPECT_FALSE(vivo.esperar(0ms));
    EXPECT_EQ(m.log(), log_antes);
}

TEST(AgenteProcesso, PrepararENovoTokenMostramOBannerESaemComZero) {
    Mundo m;
    auto r = m.rodar({"--preparar", "--escutar", "[::1]:4000", "--sem-nla"}, false);
    ASSERT_EQ(r.status, 0) << r.saida;
    const auto acesso = nlohmann::json::parse(ler(m.dados / "acesso.json"));
    const std::string senha = acesso.at("senha").get<std::string>();
    const std::string sha = ler_ou_vazio(m.dados / "certificado.sha256");
    const std::string inicio = "Zarvo agente \u2014 balcao-3\n"
                               "  pasta:       " + m.dados.string() + "\n"
                               "  escutar:     [::1]:4000 (so TLS)\n"
                               "  usuario:     zarvo\n";
    // Not a terminal: the new password is not printed, only where it is.
    EXPECT_EQ(r.saida.substr(0, inicio.size()), inicio) << r.saida;
    EXPECT_NE(r.saida.find("\n  senha:       (nova; veja acesso.json na pasta)\n  sha256:      "), std::string::npos);
    EXPECT_EQ(r.saida.find(senha), std::string::npos);
    ASSERT_GE(sha.size(), 64u);
    EXPECT_NE(r.saida.find("\n  sha256:      " + sha.substr(0, 64) + "\n  (FreeRDP)    " + sha.substr(0, 2) + ":"),
              std::string::npos)
        << r.saida;

    r = m.rodar({"--preparar"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.saida.find("senha"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("  escutar:     0.0.0.0:3390 (NLA)\n"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(ler(m.dados / "acesso.json")).at("senha"), senha);

    // On a terminal the new password is shown.
    auto o = m.opcoes(false);
    r = executar({"script", "-qec", agente() + " --novo-token", "/dev/null"}, o, 60s);
    EXPECT_EQ(r.status, 0);
    const std::string nova = nlohmann::json::parse(ler(m.dados / "acesso.json")).at("senha").get<std::string>();
    EXPECT_NE(nova, senha);
    EXPECT_NE(r.saida.find("  senha:       " + nova + "   <- anote no Zarvo do Mac\r\n"), std::string::npos) << r.saida;
    // Neither option takes the single-instance lock, and no password ever reaches the log.
    EXPECT_EQ(contar(m.log(), "ja tem um agente"), 0u);
    EXPECT_EQ(m.log().find(senha), std::string::npos);
    EXPECT_EQ(m.log().find(nova), std::string::npos);
}

TEST(AgenteProcesso, RodaOLogNaPartidaAcimaDeDoisMiB) {
    for (const std::uintmax_t tamanho : {std::uintmax_t{2097152}, std::uintmax_t{2097153}}) {
        Mundo m;
        std::filesystem::create_directories(m.dados);
        escrever(m.dados / "agente.log", std::string(tamanho, 'a'));
        const auto r = m.rodar({"--preparar"});
        ASSERT_EQ(r.status, 0) << r.saida;
        const bool rodou = tamanho > 2097152;
        EXPECT_EQ(std::filesystem::exists(m.dados / "agente.log.1"), rodou) << tamanho;
        EXPECT_EQ(std::filesystem::file_size(m.dados / "agente.log"), rodou ? 0u : tamanho) << tamanho;
    }
}

TEST(AgenteProcesso, UmAgentePorUsuarioEDisplay) {
    Mundo m;
    Desktop d;
    Processo primeiro(d.args(), d.opcoes(m));
    ASSERT_TRUE(esperar_que([&] { return contar(m.log(), "Zarvo agente no ar") == 1; }, 30s)) << m.log();
    EXPECT_EQ(ler(m.dados / "no-ar").rfind("{\"pid\":" + std::to_string(primeiro.pid()) + ",\"trava\":", 0), 0u);

    // The same display, also written with its screen number: refused, status 0.
    for (const std::string& display : {d.x.display(), d.x.display() + ".0"}) {
        auto o = d.opcoes(m);
        o.ambiente["DISPLAY"] = display;
        const auto r = executar(d.args(), o, 60s);
        EXPECT_EQ(r.status, 0) << display << r.saida;
    }
    EXPECT_EQ(contar(m.log(), " INFO zarvo_agente: ja tem um agente rodando nesta sessao; saindo\n"), 2u) << m.log();
    EXPECT_FALSE(primeiro.esperar(0ms));

    // Another display is another session, but the data folder has one agent: refused too.
    Desktop outro;
    EXPECT_EQ(executar(outro.args(), outro.opcoes(m), 60s).status, 0);
    EXPECT_EQ(contar(m.log(), " INFO zarvo_agente: ja tem um agente rodando nesta sessao; saindo\n"), 3u) << m.log();
    EXPECT_EQ(ler(m.dados / "no-ar").rfind("{\"pid\":" + std::to_string(primeiro.pid()) + ",", 0), 0u);
    // On a data folder of its own, an agent of another display runs beside the first.
    Mundo m2;
    auto o2 = outro.opcoes(m2);
    o2.ambiente["XDG_RUNTIME_DIR"] = m.raiz.caminho().string();
    Processo segundo(outro.args(), o2);
    EXPECT_TRUE(esperar_que([&] { return contar(m2.log(), "Zarvo agente no ar") == 1; }, 30s)) << m2.log();
    EXPECT_FALSE(segundo.esperar(0ms));
    segundo.sinalizar(SIGTERM);
    EXPECT_EQ(segundo.esperar(30s), 0);

    // Killed from outside, nothing is cleaned up: no-ar stays; a new agent may start.
    primeiro.sinalizar(SIGKILL);
    EXPECT_EQ(primeiro.esperar(30s), 128 + SIGKILL);
    EXPECT_TRUE(std::filesystem::exists(m.dados / "no-ar"));
    Processo terceiro(d.args(), d.opcoes(m));
    EXPECT_TRUE(esperar_que([&] { return contar(m.log(), "Zarvo agente no ar") == 2; }, 30s)) << m.log();
}

// A server that cannot be set up (its address is taken) ends the agent with status 1 from
// its own thread; no-ar goes first, so the channel at once answers that no agent is there.
TEST(AgenteProcesso, EnderecoOcupadoSaiComUmSemNoAr) {
    Mundo m;
    Desktop d;
    const int porta = porta_livre();
    const auto ocupa = ocupar_porta(porta);
    ASSERT_TRUE(ocupa.valido());

    const auto r = executar({agente(), "--escutar", "127.0.0.1:" + std::to_string(porta)}, d.opcoes(m), 60s);
    EXPECT_EQ(r.status, 1) << r.saida;
    EXPECT_NE(r.saida.find("escutando em 127.0.0.1:" + std::to_string(porta)), std::string::npos) << r.saida;
    // It got as far as the heartbeat, which is gone.
    EXPECT_NE(m.log().find(" INFO zarvo_agente: agente no ar "), std::string::npos) << m.log();
    EXPECT_FALSE(std::filesystem::exists(m.dados / "no-ar"));
    const auto preparar = executar({canal(), "preparar"}, m.opcoes(), 30s);
    EXPECT_EQ(preparar.saida, "SEM_SESSAO\n");
    EXPECT_EQ(preparar.status, 0);
}

TEST(AgenteProcesso, NoArVoltaDepoisDeApagadoEEnvelheceQuandoMorto) {
    Mundo m;
    Desktop d;
    std::filesystem::create_directories(m.dados);
    escrever(m.dados / "no-ar", "{\"pid\":1,\"trava\":true}");
    envelhecer(m.dados / "no-ar", -3600);
    Processo vivo(d.args(), d.opcoes(m));
    const std::string inicio = "{\"pid\":" + std::to_string(vivo.pid()) + ",\"trava\":";
    ASSERT_TRUE(esperar_que([&] { return ler_ou_vazio(m.dados / "no-ar").rfind(inicio, 0) == 0; }, 30s));
    const std::string texto = ler_ou_vazio(m.dados / "no-ar");
    std::filesystem::remove(m.dados / "no-ar");
    // Rewritten every 10 s.
    EXPECT_TRUE(esperar_que([&] { return std::filesystem::exists(m.dados / "no-ar"); }, 25s));
    EXPECT_EQ(ler_ou_vazio(m.dados / "no-ar"), texto);
    // Killed outright, the file stays behind.
    vivo.sinalizar(SIGKILL);
    EXPECT_EQ(vivo.esperar(30s), 128 + SIGKILL);
    EXPECT_EQ(ler_ou_vazio(m.dados / "no-ar"), texto);
}

// A failure after the log is open is reported there too, besides standard error.
TEST(AgenteProcesso, FalhaDepoisDoLogAbertoVaiAoLog) {
    Mundo m;
    std::filesystem::create_directories(m.dados / "no-ar");
    auto r = m.rodar({});
    EXPECT_EQ(r.status, 1);
    const std::string erro = "criando " + (m.dados / "no-ar").string() + ": Is a directory";
    EXPECT_NE(r.saida.find("\nzarvo-agente: " + erro + "\n"), std::string::npos) << r.saida;
    EXPECT_NE(m.log().find(" ERROR zarvo_agente: " + erro + "\n"), std::string::npos) << m.log();

    // The single-instance lock cannot be made: the start-up fails before no-ar.
    Mundo outro;
    auto o = outro.opcoes();
    o.ambiente["XDG_RUNTIME_DIR"] = (outro.raiz / "nao-existe").string();
    r = executar({agente()}, o, 60s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.saida.find("zarvo-agente: abrindo " + (outro.raiz / "nao-existe").string()), std::string::npos) << r.saida;
    EXPECT_NE(outro.log().find(" ERROR zarvo_agente: abrindo "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(outro.dados / "no-ar"));
}

// Started with standard output closed, the banner must not end up in a file opened later.
TEST(AgenteProcesso, SaidaFechadaNaoLevaOBannerAoLog) {
    Mundo m;
    auto o = m.opcoes();
    o.ambiente["DISPLAY"] = std::nullopt;
    o.capturar_saida = false;
    auto r = executar({"/bin/sh", "-c", "exec \"$0\" --preparar >&- 2>&-", agente()}, o, 60s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(m.log(), "");
    EXPECT_TRUE(std::filesystem::exists(m.dados / "acesso.json"));
}

// Something else than a file of its own at no-ar, at no-ar.tmp or at agente.log: a FIFO,
// a folder, a symbolic link or a second name of someone's file. The agent starts or refuses
// to start, never hangs (not at start, not at the heartbeat's first rewrite 10 s later, not
// when it is told to end), and what a link reaches stays as it was.
TEST(AgenteProcesso, CoisasPlantadasNosNomesQueOAgenteEscreve) {
    struct Caso {
        std::string nome;
        std::string coisa;
        std::unique_ptr<Mundo> m = std::make_unique<Mundo>();
        std::unique_ptr<Processo> p;
        bool parte() const { return nome != "no-ar" || coisa == "link duro"; }
    };
    Desktop d;
    std::vector<Caso> casos;
    for (const char* nome : {"no-ar", "no-ar.tmp", "agente.log"}) {
        for (const char* coisa : {"fifo", "pasta", "link", "link duro"}) casos.push_back(Caso{nome, coisa});
    }
    // All at once, each with its own folders, so that one wait covers the first rewrite.
    for (auto& c : casos) {
        const auto& dados = c.m->dados;
        std::filesystem::create_directories(dados);
        escrever(dados / "alheio", "intocado");
        if (c.coisa == "fifo") {
            ASSERT_EQ(::mkfifo((dados / c.nome).c_str(), 0600), 0);
        }
        if (c.coisa == "pasta") std::filesystem::create_directory(dados / c.nome);
        if (c.coisa == "link") std::filesystem::create_symlink(dados / "alheio", dados / c.nome);
        if (c.coisa == "link duro") std::filesystem::create_hard_link(dados / "alheio", dados / c.nome);
        c.p = std::make_unique<Processo>(d.args(), d.opcoes(*c.m));
    }
    const auto partida = std::chrono::steady_clock::now();
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome + " " + c.coisa);
        const auto& dados = c.m->dados;
        if (!c.parte()) {
            EXPECT_EQ(c.p->esperar(30s), 1);
            EXPECT_NE(c.p->saida_restante(5s).find("zarvo-agente: criando " + (dados / "no-ar").string() + ": "),
                      std::string::npos);
            continue;
        }
        const std::string inicio = "{\"pid\":" + std::to_string(c.p->pid()) + ",\"trava\":";
        EXPECT_TRUE(esperar_que([&] { return ler_ou_vazio(dados / "no-ar").rfind(inicio, 0) == 0; }, 30s));
    }
    // Past the first rewrite of no-ar, every agent that started still stops in order when
    // told to.
    std::this_thread::sleep_until(partida + 12s);
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome + " " + c.coisa);
        if (c.parte()) {
            EXPECT_FALSE(c.p->esperar(0ms));
            c.p->sinalizar(SIGTERM);
            EXPECT_EQ(c.p->esperar(30s), 0);
        }
        EXPECT_EQ(ler(c.m->dados / "alheio"), "intocado");
    }
}

// No desktop to put the windows on: the run ends with status 1 and its error, no-ar gone,
// while the server thread may still be setting up.
TEST(AgenteProcesso, SemDisplaySaiComUmEApagaONoAr) {
    for (int i = 0; i < 3; ++i) {
        Mundo m;
        auto o = m.opcoes();
        o.ambiente["DISPLAY"] = ":zarvo-nao-existe";
        const auto r = executar({agente(), "--escutar", "127.0.0.1:" + std::to_string(porta_livre())}, o, 60s);
        EXPECT_EQ(r.status, 1) << r.saida;
        EXPECT_NE(r.saida.find("zarvo-agente: "), std::string::npos) << r.saida;
        EXPECT_FALSE(std::filesystem::exists(m.dados / "no-ar"));
    }
}
