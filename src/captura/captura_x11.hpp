// Screen capture on X11: the screen's first monitor at 0,0, with pixels over MIT-SHM,
// changed areas from XDamage, the pointer from XFixes and size changes from RandR.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "captura.hpp"
#include "erro.hpp"

namespace zarvo::captura_x11 {

// A source on the named display (empty: $DISPLAY).
std::unique_ptr<captura::Fonte> criar_fonte(std::string display = {});

// The size of the screen's monitor at 0,0 (the whole screen when RandR lists none).
Resultado<std::pair<uint32_t, uint32_t>> tamanho_do_monitor(const std::string& display = {});

// Lets tela::tamanho_tela ask this display when its cache is empty (0 x 0 when it cannot).
void instalar_consulta_sistema(std::string display = {});

// The body of a capture thread on that display.
void capturar(captura::Partida partida, std::string display = {});

}  // namespace zarvo::captura_x11
