// A wake-up between threads over an eventfd: acordar() from any thread; the descriptor is
// readable for poll() while a wake-up is pending; consumir() takes it. Wake-ups add up in
// the counter, so however many came, one consumir() takes them all.
#pragma once

#include <utility>

#include "arquivo.hpp"
#include "erro.hpp"

namespace zarvo {

class Despertador {
public:
    // None yet: descritor() is -1, acordar() and consumir() give false.
    Despertador() = default;
    Despertador(Despertador&&) noexcept = default;
    Despertador& operator=(Despertador&&) noexcept = default;

    // A new one (non-blocking, closed on exec), or the system's error without context.
    static Resultado<Despertador> criar();

    bool valido() const { return fd_.valido(); }
    int descritor() const { return fd_.get(); }

    // True once the wake-up is stored; on false errno says why.
    bool acordar();
    // True when a wake-up was pending (it is gone now). Once it returns, none is pending:
    // a non-blocking read of an eventfd fails only when its counter is already zero.
    bool consumir();

private:
    explicit Despertador(arquivo::Descritor fd) : fd_(std::move(fd)) {}
    arquivo::Descritor fd_;
};

}  // namespace zarvo
