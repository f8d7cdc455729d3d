// The data folder, and the deletion whose failure does not matter.
#pragma once

#include <filesystem>

#include "erro.hpp"

namespace zarvo::dados {

// The data folder: $ZARVO_PASTA as it stands, else $ProgramData/Zarvo, created when missing
// (the folder itself 0700, missing parents with the usual mode).
Resultado<std::filesystem::path> pasta();

}  // namespace zarvo::dados

namespace zarvo {

// Deletes a file whose absence or failure to delete does not matter.
void remover_arquivo(const std::filesystem::path& caminho) noexcept;

}  // namespace zarvo
