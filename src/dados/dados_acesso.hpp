// The RDP login record acesso.json and its password draw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo::dados {

// The 55 characters of generated passwords.
inline constexpr std::string_view ALFABETO_SENHA = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

struct Acesso {
    std::string usuario;
    std::string senha;
    std::string criado;

    // No file: no record (not an error).
    static Resultado<std::optional<Acesso>> ler(const std::filesystem::path& pasta);
    // The record from the file's text; the reader's message names members and kinds,
    // never values.
    static Resultado<Acesso> de_json(std::string_view texto);
    // A new record with a fresh password, stored in acesso.json (mode 0600).
    static Resultado<Acesso> gerar(const std::filesystem::path& pasta);
};

// n characters drawn uniformly and independently from ALFABETO_SENHA with the
// operating system's random source.
Resultado<std::string> sortear_letras(std::size_t n);

}  // namespace zarvo::dados
