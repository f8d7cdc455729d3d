/*
 * Wraps an eventfd whose counter holds the pending wake-ups. acordar() adds one to it, and
 * consumir() reads the counter, which resets it to zero. Both calls retry only when a signal
 * interrupts them.
 */
#include "despertador.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zarvo {

Resultado<Despertador> Despertador::criar() {
    // The counter starts at zero, so a new one is not readable until the first acordar().
    arquivo::Descritor fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd.valido()) return Erro::do_sistema(errno);
    return Despertador(std::move(fd));
}

bool Despertador::acordar() {
    if (!fd_.valido()) return false;
    const uint64_t um = 1;
    for (;;) {
        if (::write(fd_.get(), &um, sizeof um) == static_cast<ssize_t>(sizeof um)) return true;
        if (errno != EINTR) return false;
    }
}

bool Despertador::consumir() {
    if (!fd_.valido()) return false;
    uint64_t valor = 0;
    for (;;) {
        if (::read(fd_.get(), &valor, sizeof valor) == static_cast<ssize_t>(sizeof valor)) return valor > 0;
        if (errno != EINTR) return false;
    }
}

}  // namespace zarvo
