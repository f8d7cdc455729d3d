// The person at the PC goes first with the pointer: while they move a physical pointer or
// hold one of its buttons, and for a moment after their last such event, the client's
// pointer input is dropped, so the operator can never keep "Encerrar" out of their reach.
// The rule and its shared verdict are portable; pessoa_x11 watches the devices.
#pragma once

#include <atomic>
#include <chrono>
#include <set>
#include <utility>

namespace zarvo::entrada {

using Relogio = std::chrono::steady_clock;
using Quando = Relogio::time_point;

// How long the client's pointer keeps waiting after the person's last pointer event.
inline constexpr std::chrono::milliseconds ESPERA_DA_PESSOA{1000};

// One pointer event of a slave device, as the watcher saw it.
struct EventoPonteiro {
    enum class Tipo { Movimento, Desce, Sobe } tipo = Tipo::Movimento;
    int dispositivo = 0;
    unsigned botao = 0;   // Desce and Sobe
    bool fisico = false;  // a slave device that is not an XTest device
};

// The rule, fed by one thread (the watcher's).
class RegraPessoa {
public:
    // Input of XTest devices (the agent's own among them) never counts. With the local
    // block on (`travado`) the person's pointer counts for nothing either; its buttons are
    // still followed, so a release during the block is not missed.
    void evento(const EventoPonteiro& e, Quando agora, bool travado);
    // A device that went away: the buttons it held are held no more.
    void esquecer(int dispositivo);
    // Until when the client's pointer is dropped: Quando::max() while the person holds a
    // button, Quando::min() before their first event.
    Quando ate() const;

private:
    std::set<std::pair<int, unsigned>> apertados_;  // (device, button)
    Quando ultimo_ = Quando::min();
};

// The rule's verdict, written by the watcher and read by the connection's injector on each
// pointer event: one atomic time stamp, so the reader never waits.
class VezDaPessoa {
public:
    void publicar(Quando ate);
    Quando ate() const;
    // True when the client's pointer input is dropped now. With the local block on, never:
    // the person's pointer is blocked then, and the operator's works as before.
    bool descartar(Quando agora, bool travado) const;

private:
    std::atomic<Relogio::rep> ate_{Quando::min().time_since_epoch().count()};
};

}  // namespace zarvo::entrada
