// File work on POSIX: bounded reads, the atomic replacement through a temporary file, the
// plain write and the append that never block on a planted FIFO, deletion whose failure
// does not matter, modification times and advisory locks.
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
#include "tempo.hpp"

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

// The one atomic write of the data folder: replaces the whole target through its
// temporary file, which is made afresh (whatever stood at its name, a FIFO, a link or a
// hard link to someone else's file, is removed first; then it is created exclusively,
// never through a link), filled, closed and renamed over the target. A target that is not
// a regular file (a FIFO, a folder, a link) is refused before anything is touched.
// `modo` is the new file's permission. Failures carry "gravando {}" with the temporary
// path, or with the target's when the target is refused or the rename fails.
Vazio gravar_atomico(const std::filesystem::path& alvo, std::string_view conteudo,
                     mode_t modo = 0644);

// A plain write of a whole file at its own name (no temporary, no rename): refused like a
// target above when the name holds something else than a regular file, else made afresh
// like a temporary file. Errors are the system's, without context.
Vazio gravar_direto(const std::filesystem::path& caminho, std::string_view conteudo, mode_t modo = 0644);

// Opens a file for appending, creating it when missing. Refused at once, without waiting
// or following anything: a symbolic link, a FIFO, a folder or device, and a file that has
// another name (a hard link) elsewhere.
Resultado<Descritor> abrir_para_acrescentar(const std::filesystem::path& caminho, mode_t modo);

// The last-modification time of the name itself (a symbolic link is not followed), when
// its metadata can be read.
std::optional<Momento> hora_modificacao(const std::filesystem::path& caminho);

// An exclusive flock, tried every `pausa` for up to `espera` (zero: once), on a folder or
// on a regular file that is created when missing (mode 0600, never through a link). The
// lock lasts as long as the descriptor. Nothing when someone else still holds it.
Resultado<std::optional<Descritor>> travar_pasta(const std::filesystem::path& pasta,
                                                 std::chrono::milliseconds espera,
                                                 std::chrono::milliseconds pausa);
Resultado<std::optional<Descritor>> travar_arquivo(const std::filesystem::path& caminho,
                                                   std::chrono::milliseconds espera,
                                                   std::chrono::milliseconds pausa);

}  // namespace zarvo::arquivo
