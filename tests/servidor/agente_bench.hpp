// The agent as the picture benchmark runs it: zarvo-agente serving a given X display on a
// loopback port, with an ATIVO master record in its data folder, and what /proc says of its
// CPU time and memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "apoio/cliente_rdp.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "erro.hpp"

namespace zarvo::bench {

class AgenteBench {
public:
    struct Opcoes {
        bool ativo = true;       // leave an ATIVO master record (else no access is open)
        std::string programa;    // the agent's binary; empty: this build's zarvo-agente
    };
    // Starts the agent on `display`; with `nucleos` (a taskset list such as "0,1") it runs
    // on those cores only. Waits until it serves.
    static Resultado<std::unique_ptr<AgenteBench>> subir(const std::string& display, const std::string& nucleos,
                                                         const Opcoes& opcoes);
    static Resultado<std::unique_ptr<AgenteBench>> subir(const std::string& display, const std::string& nucleos) {
        return subir(display, nucleos, Opcoes{});
    }
    ~AgenteBench();
    AgenteBench(const AgenteBench&) = delete;
    AgenteBench& operator=(const AgenteBench&) = delete;

    pid_t pid() const { return agente_->pid(); }
    teste::OpcoesClienteRdp opcoes_cliente(bool remotefx) const;
    int porta() const { return porta_; }
    const std::filesystem::path& pasta() const { return pasta_.caminho(); }

private:
    AgenteBench() = default;

    teste::PastaTemporaria pasta_;
    teste::PastaTemporaria runtime_;
    std::unique_ptr<teste::Processo> agente_;
    // Reads the agent's output to its end, so that it never blocks on a full pipe.
    std::thread escoamento_;
    std::atomic<bool> parar_{false};
    int porta_ = 0;
    std::string impressao_;
    std::string usuario_;
    std::string senha_;
};

// A benchmark's command line as "--name value" pairs, each handed to `um`: false when a name
// lacks its value or `um` does not know it.
bool ler_pares(int argc, char** argv, const std::function<bool(const std::string& nome, const std::string& valor)>& um);

// CPU time (user and system) of a whole process, threads that have ended included, in
// seconds; negative when it cannot be read.
double cpu_processo(pid_t pid);
// CPU seconds of each live thread by its name (threads of one name summed), to the
// nanosecond.
std::map<std::string, double> cpu_por_thread(pid_t pid);
// Their sum: the process's CPU time while no thread starts or ends.
double cpu_threads(pid_t pid);
// Resident memory in KiB; negative when it cannot be read.
long vmrss_kib(pid_t pid);

}  // namespace zarvo::bench
