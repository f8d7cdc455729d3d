// The login checks of a FreeRDP peer, from the credentials held in memory, and the wiping
// of the clear secrets FreeRDP keeps in a peer.
#pragma once

#include <freerdp/peer.h>
#include <winpr/sspi.h>

#include "rdp_freerdp.hpp"

namespace zarvo::servidor::rdp {

// NTOWFv2 of the password for the user and domain the client named, into `saida` (16
// bytes); false, with nothing written, for a user other than the login record's.
bool hash_ntlm(const Seguranca& seguranca, const SEC_WINNT_AUTH_IDENTITY* identidade, BYTE* saida);

// The TLS-only check of the user name and password of the client's Client Info.
bool validar_login_tls(const Seguranca& seguranca, const rdpSettings* settings);

// Overwrites the clear passwords FreeRDP keeps for the peer (its settings' Password and
// PasswordHash, and the NLA identity).
void apagar_senhas(freerdp_peer* peer);

// Frees the copy of the NLA identity FreeRDP makes for the peer after a login (its user,
// domain and password, allocated by winpr) and leaves behind when the peer goes; the
// password is overwritten first.
void liberar_identidade(freerdp_peer* peer);

// Overwrites the peer's copy of the private key (needed only by the TLS handshake).
void apagar_chave(freerdp_peer* peer);

}  // namespace zarvo::servidor::rdp
