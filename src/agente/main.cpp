// zarvo-agente: the agent in the user's X11 session. Its sub-command `canal` runs the
// control channel in-process, like zarvo-canal.
#include <csignal>
#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agente_execucao.hpp"
#include "agente_inicio.hpp"
#include "arquivo.hpp"
#include "aviso_x11.hpp"
#include "canal.hpp"
#include "conexao_x11.hpp"
#include "dados.hpp"
#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "diario.hpp"
#include "diario_arquivo.hpp"
#include "nome_pc.hpp"
#include "sistema_linux.hpp"

namespace {

using namespace zarvo;

constexpr const char* ALVO = "zarvo_agente";

int rodar_canal(std::vector<std::string> args) {
    // As zarvo-canal: a caller that hangs up must not kill the run half-way.
    std::signal(SIGHUP, SIG_IGN);
    std::string nome = nome_pc();
    auto pasta = dados::pasta();
    if (!pasta) {
        // Like every write to standard output and error here, its failure does not matter.
        (void)arquivo::escrever_tudo(STDOUT_FILENO, "ERRO interno_pasta\n");
        return agente::SAIDA_CANAL_SEM_PASTA;
    }
    canal::imprimir_na_hora();
    auto saida = canal::executar(std::move(args), std::move(*pasta), std::move(nome));
    return canal::imprimir(std::move(saida));
}

Vazio executar(std::span<const std::string> args) {
    auto a = agente::argumentos(args);
    if (!a) return std::move(a).erro();
    if (a->ajuda) {
        (void)arquivo::escrever_tudo(STDOUT_FILENO, agente::ajuda());
        return {};
    }
    auto pasta = dados::pasta();
    if (!pasta) return std::move(pasta).erro();
    diario::iniciar_log(*pasta);
    const std::string nome = nome_pc();

    auto lido = dados::Acesso::ler(*pasta);
    if (!lido) return std::move(lido).erro();
    std::optional<dados::Acesso> acesso = std::move(*lido);
    bool senha_nova = false;
    if (!acesso || a->novo_token) {
        auto gerado = dados::Acesso::gerar(*pasta);
        if (!gerado) return std::move(gerado).erro();
        acesso = std::move(*gerado);
        senha_nova = true;
    }
    auto identidade = dados::Identidade::carregar_ou_gerar(*pasta, nome);
    if (!identidade) return std::move(identidade).erro();

    agente::DadosBanner b;
    b.nome_pc = nome;
    b.pasta = *pasta;
    b.escutar = a->escutar;
    b.nla = a->nla;
    b.usuario = acesso->usuario;
    b.senha = acesso->senha;
    b.senha_nova = senha_nova;
    b.terminal = sistema_linux::saida_e_terminal();
    b.sha256 = identidade->identidade.sha256();
    b.sha256_freerdp = identidade->identidade.sha256_freerdp();
    (void)arquivo::escrever_tudo(STDOUT_FILENO, agente::banner(b));

    if (a->preparar || a->novo_token) return {};

    // One agent per user and display, and one per data folder: the folder's no-ar, port
    // and access are shared by whoever starts an agent on it (another display, an SSH
    // shell without one, another user). Nothing of the run is touched before both.
    auto unica = sistema_linux::instancia_unica();
    if (!unica) return std::move(unica).erro();
    if (*unica) {
        auto na_pasta = sistema_linux::unico_na_pasta(*pasta);
        if (!na_pasta) return std::move(na_pasta).erro();
        unica = *na_pasta;
    }
    if (!*unica) {
        diario::info(ALVO, "ja tem um agente rodando nesta sessao; saindo");
        return {};
    }
    return agente::rodar(*pasta, *a, std::move(*acesso), std::move(identidade->identidade), aviso_x11::rodar_janela);
}

}  // namespace

int main(int argc, char** argv) {
    // Xlib's process-wide state before anything else, and before any thread starts.
    if (auto x = x11::iniciar(); !x) {
        (void)arquivo::escrever_tudo(STDERR_FILENO, "zarvo-agente: " + x.erro().texto() + "\n");
        return agente::SAIDA_FALHA;
    }
    sistema_linux::preparar_processo();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args[0] == "canal") {
        return rodar_canal(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    auto r = executar(args);
    if (r) {
        // A stopped run may leave threads behind (the watcher, the heartbeat, a server that
        // did not stop in time): as below, no static destructor runs under them.
        ::_exit(agente::SAIDA_OK);
    }
    const std::string texto = r.erro().texto();
    diario::erro(ALVO, texto);
    (void)arquivo::escrever_tudo(STDERR_FILENO, "zarvo-agente: " + texto + "\n");
    sistema_linux::avisar_erro(texto);
    // The server's threads may still be running: end here, without the static destructors
    // (OpenSSL's among them) running under them.
    ::_exit(agente::SAIDA_FALHA);
}
