// The agent's start-up texts and rules that need no system: the options, the help text,
// the banner and the exit statuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "endereco.hpp"
#include "erro.hpp"

namespace zarvo::agente {

inline constexpr uint16_t PORTA_PADRAO = 3390;

// Exit statuses of zarvo-agente.
inline constexpr int SAIDA_OK = 0;            // help, --preparar, --novo-token, second agent
inline constexpr int SAIDA_FALHA = 1;         // any start-up failure
inline constexpr int SAIDA_CANAL_SEM_PASTA = 2;

using zarvo::Endereco;
using zarvo::ler_endereco;

struct Argumentos {
    Endereco escutar{false, {0, 0, 0, 0}, PORTA_PADRAO};
    bool nla = true;
    bool preparar = false;
    bool novo_token = false;
    // A help option was met: the help is shown and the program ends with SAIDA_OK.
    bool ajuda = false;
};

// The options after the program's name. Parsing stops at the first help option.
Resultado<Argumentos> argumentos(std::span<const std::string> args);

std::string ajuda();

// What the banner shows.
struct DadosBanner {
    std::string nome_pc;
    std::filesystem::path pasta;
    Endereco escutar;
    bool nla = true;
    std::string usuario;
    std::string senha;
    bool senha_nova = false;
    // The password is shown only on a terminal; elsewhere (a pipe, a file) the banner
    // only says where it is kept, so it does not end up in someone's logs.
    bool terminal = false;
    std::string sha256;
    std::string sha256_freerdp;
};

std::string banner(const DadosBanner& dados);

}  // namespace zarvo::agente
