// estado and fechar: an access named by its ticket.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "canal.hpp"

namespace zarvo::canal {

Saida estado(const Argumentos& argumentos, const std::filesystem::path& pasta);
Saida fechar(const Argumentos& argumentos, const std::filesystem::path& pasta);

// A ticket argument: 1 to 6 ASCII digits.
std::optional<uint32_t> ler_ticket(std::string_view texto);

}  // namespace zarvo::canal
