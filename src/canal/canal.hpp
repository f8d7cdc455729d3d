// The control channel: one verb against the data folder, answered with reply lines
// and an exit status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessao_arquivos.hpp"

namespace zarvo::canal {

// The reply of one run. codigo is 2 exactly when the reply is one "ERRO {}" line.
struct Saida {
    std::vector<std::string> linhas;
    std::size_t impressas = 0;  // leading lines already written by imprimir_linha
    uint8_t codigo = 0;
};

enum class EstadoAgente { SemTrava = 0, ComTrava = 1, ForaDoAr = 2 };

// The greatest age of no-ar at which the agent still counts as alive.
inline constexpr std::chrono::seconds NO_AR_VALE{30};

// A command from SSH_ORIGINAL_COMMAND longer than this is refused.
inline constexpr std::size_t COMANDO_MAXIMO = 1024;

enum class Resposta { Sim, Nao };

// Runs one command. Never fails: every failure becomes a reply.
Saida executar(std::vector<std::string> args, std::filesystem::path pasta, std::string nome_pc);

// Writes the lines not yet written, each with a line feed; returns codigo.
uint8_t imprimir(Saida saida);
// From now on imprimir_linha writes at once.
void imprimir_na_hora();
// Writes one line at once when imprimir_na_hora was called; true when it wrote.
bool imprimir_linha(std::string_view linha);

// The agent's liveness from no-ar.
EstadoAgente agente_no_ar(const std::filesystem::path& pasta);

// A ticket argument: 1 to 6 ASCII digits.
std::optional<uint32_t> ler_ticket(std::string_view texto);

// The answer in resposta for this ticket; the file is consumed by every read that succeeds.
std::optional<Resposta> ler_resposta(const Arquivos& arquivos, uint32_t ticket);

// The words of the command: the arguments, or with none SSH_ORIGINAL_COMMAND split at
// Unicode white space. Nothing when the command text breaks the intake limits.
std::optional<std::vector<std::string>> palavras_do_comando(std::vector<std::string> args);

}  // namespace zarvo::canal
