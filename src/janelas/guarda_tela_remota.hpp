// The consent window's guard against the remote side's own input, which the server turns
// on and off and the windows' loop lifts.
#pragma once

#include <atomic>
#include <cstdint>

#include "postagem.hpp"

namespace zarvo {

// Keeps presses injected through XTest (the remote side's own input) from answering a
// request: on from the moment a connection's screen goes live until the windows' loop has
// handled every event that connection could have injected. The server counts the screens
// started and ended; the loop, woken at an end, makes a round trip to the X server on its
// own connection and handles the events it brought before it counts the ends it saw as
// handled. A screen started meanwhile keeps the guard on; with no loop running it stays on.
class GuardaTelaRemota {
public:
    // A connection's screen went live (before any of its input is injected).
    void iniciar() noexcept;
    // That screen ended, once its injector's X connection was synced; wakes the loop.
    void encerrar() noexcept;
    // The loop: the ends announced so far (read before its round trip), and the mark once
    // the events of that round trip have been handled.
    uint64_t encerradas() const noexcept { return encerradas_.load(); }
    bool pendente() const noexcept { return encerradas_.load() != tratadas_.load(); }
    void tratadas_ate(uint64_t n) noexcept;
    // Whether an injected press must be ignored now.
    bool ativa() const noexcept { return iniciadas_.load() != tratadas_.load(); }

private:
    std::atomic<uint64_t> iniciadas_{0};
    std::atomic<uint64_t> encerradas_{0};
    std::atomic<uint64_t> tratadas_{0};  // written by the loop only
};
extern GuardaTelaRemota TELA_REMOTA;
// The windows' loop itself, while it runs: woken at the end of a remote screen.
extern std::atomic<Destinatario*> LACO_JANELAS;
inline constexpr uint32_t WM_TELA_REMOTA_FIM = 0x8010;

}  // namespace zarvo
