// The consent window "ZarvoPedidoSuporte" on X11: shows the request in PEDIDO_ATUAL and
// answers it through pedido::responder. Served by the loop of aviso_x11.
#pragma once

#include <memory>

#include "popup_x11.hpp"

namespace zarvo::pedido_x11 {

// Creates the window hidden, on the main thread.
Resultado<std::unique_ptr<popup_x11::JanelaX>> criar_janela(popup_x11::Contexto& c);

}  // namespace zarvo::pedido_x11
