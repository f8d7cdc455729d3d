// The test client's way in: its own TCP connection, and the certificate check by
// fingerprint.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "arquivo.hpp"
#include "erro.hpp"

namespace zarvo::teste::ligacao_rdp {

// The SHA-256 of a PEM certificate's DER in FreeRDP's form ("aa:bb:..."); empty if the PEM
// cannot be read.
std::string impressao_pem(const unsigned char* pem, std::size_t tamanho);
// Fingerprint texts compared without regard to case.
bool mesma_impressao(const std::string& a, const std::string& b);

// A blocking TCP connection to a numeric address, made within `prazo`. The connection is
// ours and is handed to the library as an open descriptor, so that a copy of it can be shut
// down to end a handshake that stalls (the library's abort does not reach a blocking read).
Resultado<arquivo::Descritor> ligar_tcp(const std::string& host, int porta, std::chrono::milliseconds prazo);

}  // namespace zarvo::teste::ligacao_rdp
