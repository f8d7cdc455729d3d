/*
 * Keeps the current sink behind a mutex as a shared pointer. Each write copies that pointer under
 * the lock and calls the sink outside it.
 */
#include "diario.hpp"

#include <memory>
#include <mutex>

namespace zarvo::diario {

namespace {
std::mutex trava_destino;
std::shared_ptr<const Destino> destino_atual;
}  // namespace

void definir_destino(Destino destino) {
    std::shared_ptr<const Destino> novo;
    if (destino) novo = std::make_shared<const Destino>(std::move(destino));
    std::lock_guard<std::mutex> g(trava_destino);
    destino_atual = std::move(novo);
}

void escrever(Nivel nivel, std::string_view alvo, std::string_view mensagem,
              const Campos& campos) {
    if (nivel < Nivel::Info) return;
    std::shared_ptr<const Destino> d;
    {
        std::lock_guard<std::mutex> g(trava_destino);
        d = destino_atual;
    }
    // The copied pointer keeps this sink alive through the call, even if definir_destino replaces
    // it meanwhile.
    if (d) (*d)(nivel, alvo, mensagem, campos);
}

}  // namespace zarvo::diario
