// The file sink of the diagnostic log (agente.log): rotation at start, append, the line
// format, and FreeRDP's own messages routed in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "arquivo.hpp"
#include "diario.hpp"

namespace zarvo::diario {

// A file above this size is moved to agente.log.1 at start.
inline constexpr std::uintmax_t LIMITE_ROTACAO = 2 * 1024 * 1024;

// Moves `caminho` to `caminho`.1 (replacing it) when it is larger than LIMITE_ROTACAO.
// Failures are ignored.
void rodar_se_grande(const std::filesystem::path& caminho) noexcept;

// `texto` as every text of a log line is written (texto::acrescentar_visivel): controls
// (C0, DEL, C1, U+2028, U+2029) as \n, \r, \t, \0 or \u{hex}, bytes that are not UTF-8 as
// \xhh; printable text and valid UTF-8 as they are. The log writes through the same code;
// this is for the tests.
std::string escapar(std::string_view texto);

// The log file's writer: each line in one write under a mutex. A write cut short (disk
// full) leaves a line without its end; the next line then starts with a line feed, so
// that it is not glued to the piece. A line that is not written is reported on standard
// error and otherwise lost.
class EscritorLinhas {
public:
    // write(2) unless a test gives its own.
    using Escrita = std::function<ssize_t(int fd, const char* dados, std::size_t tamanho)>;
    explicit EscritorLinhas(arquivo::Descritor fd, Escrita escrita = {});
    void escrever(std::string_view linha);

private:
    std::mutex mutex_;
    arquivo::Descritor fd_;
    Escrita escrita_;
    bool cortada_ = false;  // the last write left a line without its end
};

// One log line with its line feed, every text in it escaped. Without a time ("the clock
// cannot be read") the stamp is "<unknown time>".
std::string formatar_linha(std::optional<timespec> hora, Nivel nivel, std::string_view alvo,
                           std::string_view mensagem, const Campos& campos);

// Rotates and opens agente.log in the data folder and installs it as the sink, with
// FreeRDP's log routed into it. Never fails: without a file the agent runs without a log.
// Only the first call that opens a file installs anything.
void iniciar_log(const std::filesystem::path& pasta) noexcept;

// Removes the sink and closes the file, so that iniciar_log may install one again. The
// agent never calls it; tests do, so that each starts from the state of a new process.
void encerrar_log() noexcept;

}  // namespace zarvo::diario
