// A real sshd on 127.0.0.1 for the tests of the control channel: its own host key and
// config, and one client key whose authorized_keys line forces zarvo-canal, so that sshd
// itself sets SSH_ORIGINAL_COMMAND, exactly as on a deployed PC; further keys with lines
// of their own (the tunnel's).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"

namespace zarvo::teste {

class Sshd {
public:
    // The forced command is `programa` (by default the built zarvo-canal); the data folder
    // reaches it as ZARVO_PASTA, and `ambiente` adds further variables.
    explicit Sshd(std::filesystem::path pasta_dados, std::map<std::string, std::string> ambiente = {},
                  std::filesystem::path programa = {});
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    // The client's command line run to its end: exit status and standard output.
    Execucao rodar(const std::string& comando, std::chrono::milliseconds prazo = std::chrono::seconds(120));
    // The client started and handed back, to read its lines as they arrive.
    std::unique_ptr<Processo> iniciar(const std::string& comando);

    // Another client key in authorized_keys, its line with these options (a tunnel's, say);
    // the path of its private key.
    std::filesystem::path outra_chave(const std::string& opcoes);
    // The client's command line with that key: `opcoes` before the destination, then the
    // command, if any.
    std::vector<std::string> cliente_com(const std::filesystem::path& chave, const std::vector<std::string>& opcoes,
                                         const std::string& comando = {}) const;

    int porta() const { return porta_; }
    // The listening sshd's pid; each client connection is a child of it.
    pid_t pid() const { return servidor_->pid(); }

private:
    std::vector<std::string> cliente(const std::string& comando) const;

    PastaTemporaria dir_;
    int porta_ = 0;
    int chaves_ = 0;
    std::unique_ptr<Processo> servidor_;
};

}  // namespace zarvo::teste
