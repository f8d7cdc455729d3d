// The notice window on X11, and the message loop of the main thread that serves it and the
// consent window.
#pragma once

#include <filesystem>
#include <memory>

#include "aviso.hpp"
#include "erro.hpp"

namespace zarvo::aviso_x11 {

// Creates both windows on the main thread and runs their loop until the display goes:
// then "a janela do aviso fechou". Returns only with an error.
Vazio rodar_janela(std::shared_ptr<Encerravel> estado);

}  // namespace zarvo::aviso_x11
