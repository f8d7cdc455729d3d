// Screen capture on X11: the agent's monitor (the primary one, else the one at 0,0, else the
// screen), with pixels over MIT-SHM, changed areas from XDamage, the pointer from XFixes and
// changes of the screen and its monitors from RandR.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "captura.hpp"
#include "erro.hpp"

namespace zarvo::captura_x11 {

// A source on the named display (empty: $DISPLAY). The agent runs capturar; tests drive a
// source through this.
std::unique_ptr<captura::Fonte> criar_fonte(std::string display = {});

// The monitor the capture serves: its place on the screen and its size.
Resultado<captura::Retangulo> monitor_servido(const std::string& display = {});

// Lets tela::monitor_tela ask this display for its served monitor when the cache is empty
// (0 x 0 at 0, 0 when it cannot).
void instalar_consulta_sistema(std::string display = {});

// The body of a capture thread on that display.
void capturar(captura::Partida partida, std::string display = {});

}  // namespace zarvo::captura_x11
