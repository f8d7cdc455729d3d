// The verbs of the control channel, each given the arguments after the verb.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "canal.hpp"

namespace zarvo::canal {

using Argumentos = std::vector<std::string>;

// One "ERRO {}" line with status 2.
Saida falha(std::string_view palavra);
// Ordinary reply lines with status 0.
Saida linhas(std::vector<std::string> l);

Saida abrir(const Argumentos& argumentos, const std::filesystem::path& pasta);
Saida estado(const Argumentos& argumentos, const std::filesystem::path& pasta);
Saida fechar(const Argumentos& argumentos, const std::filesystem::path& pasta);
Saida diagnostico(const std::filesystem::path& pasta, const std::string& nome_pc);

}  // namespace zarvo::canal
