// Child processes for tests with real peers: started with an argument list, their output
// read as it comes, every wait bounded, and always ended by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arquivo.hpp"

namespace zarvo::teste {

class Processo {
public:
    struct Opcoes {
        // Variables to set (or, with std::nullopt, to remove) on top of this environment.
        std::map<std::string, std::optional<std::string>> ambiente;
        bool capturar_saida = true;    // stdout to a pipe readable with ler_linha / esperar
        bool juntar_erros = false;     // stderr into the same pipe
        std::optional<std::string> entrada;  // written to stdin, then closed; else /dev/null
    };

    Processo(std::vector<std::string> argumentos, Opcoes opcoes);
    Processo(std::vector<std::string> argumentos) : Processo(std::move(argumentos), Opcoes{}) {}
    ~Processo();  // SIGKILL and reap if still running
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    pid_t pid() const { return pid_; }

    // One line of output without its line feed; nothing at end of output or time-out.
    std::optional<std::string> ler_linha(std::chrono::milliseconds prazo);
    // Waits for the end; the exit status (128+signal for a signal), nothing on time-out.
    std::optional<int> esperar(std::chrono::milliseconds prazo);
    // All output read so far plus what comes until the end of output (bounded).
    std::string saida_restante(std::chrono::milliseconds prazo);
    void sinalizar(int sinal);

private:
    pid_t pid_ = -1;
    int saida_ = -1;
    std::string acumulado_;
    std::optional<int> status_;
};

// Runs a command to its end: status and standard output.
struct Execucao {
    int status = -1;
    std::string saida;
};
Execucao executar(std::vector<std::string> argumentos, Processo::Opcoes opcoes = {},
                  std::chrono::milliseconds prazo = std::chrono::seconds(120));

// Runs `corpo` in a forked child and gives back the text it returns, or nothing when the
// child has not ended within `prazo` (it is then killed by its pid). For calls that must
// never hang: a hang fails the test instead of stopping it.
std::optional<std::string> em_filho(const std::function<std::string()>& corpo, std::chrono::milliseconds prazo);

// The thread `tid` of this process is asleep in the kernel (its state in /proc is S): the
// witness that code under test, run on that thread, has reached one of its waits.
bool adormecida(pid_t tid);
// The processes whose parent is `pid`, from /proc.
std::vector<pid_t> filhos(pid_t pid);

// The directory of the built programs (ZARVO_BIN from CTest), e.g. for zarvo-canal.
std::filesystem::path pasta_binarios();

// A TCP port on 127.0.0.1 that was free a moment ago.
int porta_livre();
// A listener on 127.0.0.1:`porta`, holding the port taken while it lives; invalid, with the
// failure added to the test, when the port cannot be taken.
arquivo::Descritor ocupar_porta(int porta);

}  // namespace zarvo::teste
