/*
 * Loads the handle once and posts through it when set; the result is dropped.
 */
#include "postagem.hpp"

namespace zarvo {

void postar(const std::atomic<Destinatario*>& janela, uint32_t mensagem) noexcept {
    if (Destinatario* d = janela.load()) (void)d->postar(mensagem);
}

}  // namespace zarvo
