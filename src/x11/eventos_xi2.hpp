// The loop of a thread that watches XInput 2 events on a connection of its own: it hands
// each event of the extension to its handler until it is woken or the connection goes.
#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "conexao_x11.hpp"

namespace zarvo::x11 {

// Whether the display speaks XInput 2.`menor` or newer; `opcode` gets the extension's major
// opcode, which its events carry.
bool tem_xi2(Display* d, int menor, int* opcode);

enum class FimDosEventos {
    Acordado,     // the wake-up descriptor became readable
    Perdida,      // Xlib found the connection broken
    Desligada,    // the socket hung up and Xlib has not noticed yet
    FalhaDoPoll,  // poll failed other than by a signal
};

// `opcode` is XInputExtension's major opcode; `acordar` a descriptor readable when the
// loop must stop. `tratar` gets each event's data, already fetched and freed after it.
FimDosEventos ler_eventos_xi2(const Conexao& conexao, int opcode, int acordar,
                              const std::function<void(XGenericEventCookie*)>& tratar);

}  // namespace zarvo::x11
