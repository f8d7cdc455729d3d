// File work on POSIX: bounded reads, the atomic replacement through a temporary file,
// deletion whose failure does not matter, and modification times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo::arquivo {

// Owns one open descriptor.
class Descritor {
public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd) {}
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    Descritor(Descritor&& o) noexcept : fd_(o.soltar()) {}
    Descritor& operator=(Descritor&& o) noexcept;
    ~Descritor();

    int get() const { return fd_; }
    bool valido() const { return fd_ >= 0; }
    int soltar() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

// Files of the data folder are small; no reader takes more than this into memory.
inline constexpr std::size_t LIMITE_PADRAO = 64 * 1024;

// Writes all of `conteudo` to an open descriptor, retrying short writes and EINTR.
Vazio escrever_tudo(int fd, std::string_view conteudo);

// Reads a whole regular file of at most `limite` bytes. A larger file, a folder, a FIFO or
// a device is an error. Missing files give an error whose numero() is ENOENT.
Resultado<std::string> ler_limitado(const std::filesystem::path& caminho, std::size_t limite);

// The target with the extension of its file name replaced by "tmp" ("a.b.c" -> "a.b.tmp",
// ".x" -> ".x.tmp", "no-ar" -> "no-ar.tmp").
std::filesystem::path caminho_temporario(const std::filesystem::path& alvo);

// Replaces the whole target: writes the temporary file (never through a symbolic link),
// then renames it over the target. `modo` is the temporary file's permission; a private
// mode (no group or other bits) is enforced even on a reused temporary file.
Vazio gravar_atomico(const std::filesystem::path& alvo, std::string_view conteudo,
                     mode_t modo = 0644);

// Deletes a file; any failure is ignored.
void remover(const std::filesystem::path& caminho) noexcept;

// The last-modification time, when the metadata can be read.
std::optional<std::chrono::system_clock::time_point> hora_modificacao(
    const std::filesystem::path& caminho);

}  // namespace zarvo::arquivo
