#include "guarda_tela_remota.hpp"

namespace zarvo {

GuardaTelaRemota TELA_REMOTA;
std::atomic<Destinatario*> LACO_JANELAS{nullptr};

void GuardaTelaRemota::iniciar() noexcept { iniciadas_.fetch_add(1); }

void GuardaTelaRemota::encerrar() noexcept {
    encerradas_.fetch_add(1);
    // A lost wake-up only delays the clear to the loop's next turn; the guard holds meanwhile.
    postar(LACO_JANELAS, WM_TELA_REMOTA_FIM);
}

void GuardaTelaRemota::tratadas_ate(uint64_t n) noexcept {
    if (n > tratadas_.load()) tratadas_.store(n);
}

}  // namespace zarvo
