// zarvo-agente itself on a desktop of the test, as a user's session starts it: a data folder
// and a lock folder of its own, a free loopback port, the banner's fingerprint and the
// credentials of acesso.json read back, its standard error kept apart from its output, and
// the event log as written records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "sessao.hpp"

namespace zarvo::teste {

class AgenteTeste {
public:
    explicit AgenteTeste(std::string display);
    AgenteTeste(const AgenteTeste&) = delete;
    AgenteTeste& operator=(const AgenteTeste&) = delete;

    // Starts the agent (again, once an earlier one ended: same folders and port) and waits
    // for the banner's fingerprint and for this run's "Zarvo agente no ar" in the log.
    ::testing::AssertionResult iniciar();
    // A variable added to the environment of the agents started from now on.
    void definir_ambiente(const std::string& nome, std::string valor) { ambiente_[nome] = std::move(valor); }
    // An ATIVO master record of this ticket in the data folder, as the channel leaves it
    // after an "abrir master": the agent then admits a client.
    ::testing::AssertionResult gravar_ativo(uint32_t ticket);

    Processo& processo() { return *processo_; }
    const std::filesystem::path& pasta() const { return pasta_.caminho(); }
    int porta() const { return porta_; }
    // SHA-256 of the certificate as the banner's "(FreeRDP)" line gives it.
    const std::string& impressao() const { return impressao_; }
    const std::string& usuario() const { return usuario_; }
    const std::string& senha() const { return senha_; }

    std::string log() const;    // agente.log, empty while there is none
    std::string erros() const;  // what the agents started here wrote to standard error

    // The records of acessos.jsonl (a line still being written is left out).
    std::vector<nlohmann::json> eventos() const;
    std::optional<nlohmann::json> evento(const std::string& nome) const;
    // Polls until a record of this kind is there.
    std::optional<nlohmann::json> esperar_evento(const std::string& nome,
                                                 std::chrono::milliseconds prazo = std::chrono::seconds(30)) const;

private:
    std::string display_;
    PastaTemporaria pasta_;
    PastaTemporaria runtime_;
    PastaTemporaria saidas_;
    int porta_ = 0;
    std::map<std::string, std::string> ambiente_;
    std::unique_ptr<Processo> processo_;
    std::string impressao_;
    std::string usuario_;
    std::string senha_;
};

// The same for any data folder, with the access's options (the block of the mouse, say).
::testing::AssertionResult gravar_ativo(const std::filesystem::path& pasta, uint32_t ticket, Opcoes opcoes = {});

// The records of a data folder's acessos.jsonl (a line still being written is left out).
std::vector<nlohmann::json> eventos_na_pasta(const std::filesystem::path& pasta);

}  // namespace zarvo::teste
