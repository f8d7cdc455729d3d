// abrir: a new ticket and session record, and the answer of the person at the PC read
// from resposta.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "canal.hpp"
#include "sessao_arquivos.hpp"

namespace zarvo::canal {

enum class Resposta { Sim, Nao };

Saida abrir(const Argumentos& argumentos, const std::filesystem::path& pasta);

// The answer in resposta for this ticket; the file is consumed by every read that succeeds.
std::optional<Resposta> ler_resposta(const Arquivos& arquivos, uint32_t ticket);
// The answer that the text of resposta gives for this ticket: its first word the ticket
// ("+" allowed), its second exactly "sim" or "nao"; further words are ignored.
std::optional<Resposta> resposta_do_texto(std::string_view conteudo, uint32_t ticket);

}  // namespace zarvo::canal
