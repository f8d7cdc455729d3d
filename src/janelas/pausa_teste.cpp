/*
 * Holds the caller while a file named by an environment variable exists, so tests can make the
 * windows' loop run late; builds without the test hooks compile an empty segurar. The file's
 * directory is watched with inotify, a marker file is created next to it, and the call polls until
 * the file is gone or a minute has passed, then removes the marker.
 */
#include "pausa_teste.hpp"

#ifdef ZARVO_GANCHOS_DE_TESTE
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "arquivo.hpp"
#endif

namespace zarvo::pausa_teste {

#ifdef ZARVO_GANCHOS_DE_TESTE

namespace {

bool existe(const std::filesystem::path& caminho) {
    struct stat st;
    return ::stat(caminho.c_str(), &st) == 0;
}

}  // namespace

void segurar() noexcept {
    // Read once, on the first call; later changes to the environment are not seen.
    static const char* variavel = std::getenv("ZARVO_TESTE_SEGURAR_JANELAS");
    if (!variavel || !*variavel) return;
    try {
        const std::filesystem::path caminho = std::filesystem::absolute(variavel);
        if (!existe(caminho)) return;
        // Watched before it is looked at again, so its removal cannot slip by.
        arquivo::Descritor vigia(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!vigia.valido()) return;
        // Deletion and moving away both end the file's presence; any event only wakes the loop,
        // which checks existence again.
        if (inotify_add_watch(vigia.get(), caminho.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM) < 0) return;
        std::filesystem::path marca = caminho;
        marca += ".segura";
        arquivo::Descritor m(::open(marca.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (existe(caminho)) {
            // Rounded up so that a remainder below one millisecond does not become a zero timeout
            // and spin.
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
            if (resta.count() <= 0) break;
            pollfd p{vigia.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(resta.count())) > 0) {
                alignas(inotify_event) char b[4096];
                // Drains every queued event (the descriptor is nonblocking, so the read ends with
                // -1) so the next poll blocks again.
                while (::read(vigia.get(), b, sizeof b) > 0) {
                }
            }
        }
        // The marker is removed only when this call managed to open it.
        if (m.valido()) ::unlink(marca.c_str());
    } catch (...) {
        // Only a test's hold: without memory for a path there is no hold.
    }
}

#else

void segurar() noexcept {}

#endif

}  // namespace zarvo::pausa_teste
