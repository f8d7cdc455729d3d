// The agent's TLS identity: certificado.der, chave.pk8 and the fingerprint text
// certificado.sha256.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo::dados {

// Lower-case hexadecimal, two digits a byte, no separator.
std::string hex(std::string_view bytes);

struct Identidade {
    std::string certificado;    // DER, the bytes of certificado.der
    std::string chave;          // the bytes of chave.pk8
    std::string chave_publica;  // the raw public key of the loaded private key

    // Generation and loading are serialised across processes by a flock on this file of
    // the data folder, so two programs starting at once cannot leave a mixed pair.
    static constexpr std::string_view ARQUIVO_TRAVA = "identidade.lock";
    static constexpr std::chrono::seconds ESPERA_TRAVA{20};

    struct Carregada;
    // Loads the identity, or generates a new pair when either file is missing or when the
    // certificate holds another public key than the key (logged). certificado.sha256 is
    // rewritten at every call.
    static Resultado<Carregada> carregar_ou_gerar(const std::filesystem::path& pasta, const std::string& nome_pc);

    // The identity from the bytes of the two files. Nothing when the certificate parses
    // and holds another public key than the key; "chave.pk8 invalida" when the key cannot
    // be loaded. A certificate that does not parse is taken as it stands.
    static Resultado<std::optional<Identidade>> de_bytes(std::string certificado, std::string chave);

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
