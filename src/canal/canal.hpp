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

// The words after a verb.
using Argumentos = std::vector<std::string>;

// Runs one command. Never fails: every failure becomes a reply.
Saida executar(std::vector<std::string> args, std::filesystem::path pasta, std::string nome_pc);

// One "ERRO {}" line with status 2.
Saida falha(std::string_view palavra);
// Ordinary reply lines with status 0.
Saida linhas(std::vector<std::string> l);

// Writes the lines not yet written, each with a line feed; returns codigo.
uint8_t imprimir(Saida saida);
// From now on imprimir_linha writes at once.
void imprimir_na_hora();
// Back to the state at the start of the process, where imprimir_linha writes nothing. The
// programs never call it; tests do, so that each starts from the same state.
void repor_impressao_na_hora();
// Writes one line at once when imprimir_na_hora was called; true when it wrote.
bool imprimir_linha(std::string_view linha);

// The agent's liveness from no-ar.
EstadoAgente agente_no_ar(const std::filesystem::path& pasta);
// What a fresh no-ar's text says: ComTrava when it is a JSON object whose "trava" is true
// (the last of repeated keys counts), else SemTrava.
EstadoAgente estado_do_no_ar(std::string_view conteudo);

// The words of the command: the arguments, or with none SSH_ORIGINAL_COMMAND split at
// Unicode white space. Nothing when the command text breaks the intake limits.
std::optional<std::vector<std::string>> palavras_do_comando(std::vector<std::string> args);
// The same for one command text (an invalid UTF-8 text is the empty command).
std::optional<std::vector<std::string>> palavras_do_texto(std::string_view comando);

}  // namespace zarvo::canal
