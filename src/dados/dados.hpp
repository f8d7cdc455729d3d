// The data folder and the file services that the login record and the identity use.
#pragma once

#include <filesystem>
#include <string_view>

#include "erro.hpp"
#include "tempo.hpp"

namespace zarvo::dados {

// The data folder: $ZARVO_PASTA as it stands, else $ProgramData/Zarvo, created when missing
// (the folder itself 0700, missing parents with the usual mode).
Resultado<std::filesystem::path> pasta();

// Atomic whole-file replacement for acesso.json, chave.pk8, certificado.der and
// certificado.sha256. `modo` is the new file's permission.
Vazio gravar_atomico(const std::filesystem::path& alvo, std::string_view conteudo, mode_t modo = 0644);

}  // namespace zarvo::dados

namespace zarvo {

// Deletes a file whose absence or failure to delete does not matter.
void remover_arquivo(const std::filesystem::path& caminho) noexcept;

}  // namespace zarvo
