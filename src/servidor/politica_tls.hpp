// What the server's TLS offers: TLS 1.3 with OpenSSL's own suites, TLS 1.2 only with
// forward-secret AEAD suites, and key exchange over X25519, P-256 and P-384 alone.
// FreeRDP builds a fresh SSL context for each connection: the TLS 1.2 suites reach it
// through its settings, the groups only as the process's default for new contexts.
#pragma once

#include "erro.hpp"

namespace zarvo::servidor::rdp {

// The TLS 1.2 suites, for FreeRDP_AllowedTlsCiphers (TLS 1.3 suites are not in this list's
// reach). The ECDSA ones stay for an identity with an EC key; ours is RSA.
inline constexpr const char* SUITES_TLS12 =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";

inline constexpr const char* GRUPOS_TLS = "X25519:P-256:P-384";

// Makes GRUPOS_TLS the key-exchange groups of every SSL context created in this process
// from now on, through OpenSSL's "system_default" configuration (read from memory, after
// the system's own file, which it replaces), and installs the watch on FreeRDP's SSL
// objects (vigia_tls_freerdp.hpp). Done once per process; later calls return the first
// outcome. Must run before the first connection's context is created.
Vazio instalar_politica_tls();

}  // namespace zarvo::servidor::rdp
