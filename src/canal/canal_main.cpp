// zarvo-canal: the control channel as a console program, run by the SSH server once per
// command (the command in SSH_ORIGINAL_COMMAND) or by hand with the verb as arguments.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "canal.hpp"
#include "dados.hpp"
#include "nome_pc.hpp"

int main(int argc, char** argv) {
    // A client that hangs up must not kill the run between writing sessao.json and
    // recording the outcome: writes to a dead pipe just fail, and are ignored.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string nome = zarvo::nome_pc();
    auto pasta = zarvo::dados::pasta();
    if (!pasta) {
        static const char linha[] = "ERRO interno_pasta\n";
        (void)!::write(STDOUT_FILENO, linha, sizeof linha - 1);
        return 2;
    }
    zarvo::canal::imprimir_na_hora();
    auto saida = zarvo::canal::executar(std::move(args), std::move(*pasta), std::move(nome));
    return zarvo::canal::imprimir(std::move(saida));
}
