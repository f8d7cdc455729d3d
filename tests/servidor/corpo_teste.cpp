// The server thread's set-up and its failure: run in a child process, since a failure ends
// the process at once.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "diario.hpp"
#include "laco.hpp"
#include "thread_servidor.hpp"

namespace zarvo::servidor {
namespace {

using teste::PastaTemporaria;

struct Filho {
    std::optional<int> status;  // none: still running when the wait ended (then killed)
    std::string saida;          // standard error and what the child wrote itself
};

// Runs `corpo` in a child whose standard error goes to a pipe; reads until `basta` says the
// output is complete or the child ends, within 60 s; a child still running is killed by pid.
Filho em_filho(const std::function<void()>& corpo,
               const std::function<bool(const std::string&)>& basta = [](const std::string&) { return false; }) {
    int tubo[2];
    if (::pipe(tubo) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tubo[0]);
        ::dup2(tubo[1], STDERR_FILENO);
        corpo();
        ::_exit(99);
    }
    ::close(tubo[1]);
    Filho f;
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!basta(f.saida)) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        if (resta.count() <= 0) break;
        pollfd p{tubo[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(tubo[0], buf, sizeof buf);
        if (n <= 0) break;
        f.saida.append(buf, static_cast<size_t>(n));
    }
    ::close(tubo[0]);
    int st = 0;
    // Once the output says enough, a child still running is simply ended.
    const auto acabou = [&] { return ::waitpid(pid, &st, WNOHANG) == pid; };
    if (!basta(f.saida) && teste::esperar_que(acabou, std::chrono::seconds(5))) {
        f.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return f;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return f;
}

void escrever_erro(const std::string& s) { (void)!::write(STDERR_FILENO, s.data(), s.size()); }

struct Montagem {
    PastaTemporaria pasta;
    std::shared_ptr<Estado> estado = std::make_shared<Estado>(std::make_shared<Arquivos>(pasta.caminho()),
                                                              std::make_unique<dados::Registro>(pasta.caminho()));
    dados::Acesso acesso{"zarvo", "Ab3xYz9QkLm2", "2025-01-31T14:05:09-03:00"};
    dados::Identidade identidade;
    arquivo::Descritor tomada;  // a listener holding the address
    Config config;

    Montagem() {
        auto id = dados::Identidade::carregar_ou_gerar(pasta.caminho(), "pc-teste");
        EXPECT_TRUE(id.ok());
        if (id) identidade = id->identidade;
        auto e = abrir_escuta(ler_endereco("127.0.0.1:0").valor());
        EXPECT_TRUE(e.ok());
        tomada = std::move(e).valor();
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(tomada.get(), reinterpret_cast<sockaddr*>(&a), &n);
        config.escutar = ler_endereco("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).valor();
    }
};

// Every log line and the message box's text, to standard error where the parent reads it.
void registrar_no_erro() {
    diario::definir_destino([](diario::Nivel n, std::string_view alvo, std::string_view msg, const diario::Campos& c) {
        std::string linha = "LOG " + std::to_string(static_cast<int>(n)) + " " + std::string(alvo) + " [" +
                            std::string(msg) + "]";
        for (const auto& campo : c) linha += " " + campo.nome + "=" + campo.valor;
        escrever_erro(linha + "\n");
    });
}

TEST(CorpoServidor, EnderecoEmUsoLogaMostraEscreveESaiCom1) {
    Montagem m;
    const std::string cadeia = "escutando em " + m.config.escutar.texto() + ": " + texto_do_sistema(EADDRINUSE);
    const auto f = em_filho([&] {
        registrar_no_erro();
        corpo_servidor(m.config, m.acesso, m.identidade, m.estado,
                       [](std::string_view t) { escrever_erro("CAIXA [" + std::string(t) + "]\n"); });
    });
    ASSERT_TRUE(f.status);
    EXPECT_EQ(*f.status, 1);
    const std::string texto = "O servidor do Zarvo parou:\n" + cadeia;
    EXPECT_EQ(f.saida, "LOG 4 zarvo_agente [servidor parou: " + cadeia + "]\n" + texto + "\n" + "CAIXA [" + texto +
                           "]\n");
}

TEST(CorpoServidor, TlsVemAntesDaEscuta) {
    Montagem m;
    dados::Identidade ruim;
    ruim.certificado = "nao e DER";
    ruim.chave = "nem isto";
    const auto f = em_filho([&] {
        auto r = servir(m.config, m.acesso, ruim, m.estado);
        escrever_erro(r ? "OK" : r.erro().texto());
        ::_exit(0);
    });
    ASSERT_TRUE(f.status);
    EXPECT_EQ(f.saida.rfind("certificado/chave invalidos", 0), 0u) << f.saida;
}

TEST(CorpoServidor, NoArComEnderecoENla) {
    Montagem m;
    m.tomada = arquivo::Descritor();  // the address is free now
    m.config.nla = false;
    const std::string esperado = "LOG 2 zarvo_agente::servidor [Zarvo agente no ar] endereco=" +
                                 m.config.escutar.texto() + " nla=false\n";
    const auto f = em_filho(
        [&] {
            registrar_no_erro();
            corpo_servidor(m.config, m.acesso, m.identidade, m.estado, [](std::string_view) {});
        },
        [&](const std::string& s) { return s.find(esperado) != std::string::npos; });
    EXPECT_FALSE(f.status) << "the serving loop never returns";
    EXPECT_NE(f.saida.find(esperado), std::string::npos) << f.saida;
}

}  // namespace
}  // namespace zarvo::servidor
