// The RDP login record (acesso.json) and the agent's TLS identity (certificado.der,
// chave.pk8, certificado.sha256).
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
    // A new record with a fresh password, stored in acesso.json (mode 0600).
    static Resultado<Acesso> gerar(const std::filesystem::path& pasta);
};

// n characters drawn uniformly and independently from ALFABETO_SENHA with the
// operating system's random source.
Resultado<std::string> sortear_letras(std::size_t n);

// Lower-case hexadecimal, two digits a byte, no separator.
std::string hex(std::string_view bytes);

struct Identidade {
    std::string certificado;    // DER, the bytes of certificado.der
    std::string chave;          // the bytes of chave.pk8
    std::string chave_publica;  // the raw public key of the loaded private key

    struct Carregada;
    // Loads the identity, or generates a new pair when either file is missing.
    static Resultado<Carregada> carregar_ou_gerar(const std::filesystem::path& pasta, const std::string& nome_pc);

    // 64 lower-case hexadecimal digits of the certificate's SHA-256.
    std::string sha256() const;
    // The same 32 bytes as lower-case pairs joined by ":".
    std::string sha256_freerdp() const;
};

struct Identidade::Carregada {
    Identidade identidade;
    bool gerado = false;
};

}  // namespace zarvo::dados
