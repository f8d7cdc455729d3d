// diagnostico: six lines on the PC's set-up, and the bridge's ports from ponte.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "canal.hpp"

namespace zarvo::canal {

Saida diagnostico(const std::filesystem::path& pasta, const std::string& nome_pc);

// The bridge's ports.
struct Ponte {
    uint16_t rdp = 13390;
    uint16_t ssh = 13391;
    bool operator==(const Ponte&) const = default;
};

// The ports in the text of ponte.json: each of the top-level "rdp" and "ssh" of one JSON
// object, when it is a number of digits alone below 65536; anything else its default.
Ponte ponte_de_json(std::string_view texto);

}  // namespace zarvo::canal
