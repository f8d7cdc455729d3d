// The outcome of one RDP connection, from how far it got: the texts that the end of a
// connection is classified by (probe, password, handshake), apart from FreeRDP itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo::servidor::rdp {

// How far a connection got, as its callbacks and its socket saw it.
struct Andamento {
    std::optional<uint32_t> bytes_x224;  // length of the client's first TPKT (its X.224 request)
    uint64_t bytes_recebidos = 0;        // everything the socket received (a FIN counts one)
    bool negociacao_recusada = false;    // no security protocol in common (X.224 failure sent)
    bool hash_ntlm = false;              // the NTLM hash was asked for (NLA)
    bool licenca = false;                // the Client Info arrived (the license step ran)
    bool credencial_recusada = false;    // the TLS-only check refused the login
    bool ativado = false;                // the screen was asked for at least once
    bool fim_do_cliente = false;         // the socket reached its end: the client closed it
    // How the TCP connection stood when the library gave it up, beyond an orderly end:
    bool interrompido = false;           // reset by the other side or aborted on this one
    bool fechado_aqui = false;           // this side had closed it first
    int erro_socket = 0;                 // the error the socket reported (ECONNRESET...)
    // The library verified the client's NLA password and went on to read the next step.
    bool login_aceito = false;
    // The TLS handshake: begun (FreeRDP made its SSL object), completed, and why it failed.
    bool tls_comecou = false;
    bool tls_concluido = false;
    std::string motivo_tls;
};

// The texts the end of a connection carries; the event log's classification looks for them.
inline constexpr std::string_view TEXTO_CREDENCIAL = "invalid credentials";
inline constexpr std::string_view TEXTO_NTLM = "CredSSP/NTLM: autenticacao falhou";
inline constexpr std::string_view TEXTO_SONDA = "early eof: o cliente fechou sem aperto de mao TLS";
inline constexpr std::string_view TEXTO_NEGOCIACAO = "o cliente nao oferece a seguranca exigida (TLS ou NLA)";
inline constexpr std::string_view TEXTO_SAIU_APOS_LOGIN = "o cliente saiu logo depois do login (senha aceita)";
inline constexpr std::string_view CONTEXTO_TLS = "aperto de mao TLS falhou";
inline constexpr std::string_view CONTEXTO_QUEDA = "conexao RDP caiu";

// FreeRDP's last error as text ("" for none): its description and name.
std::string texto_erro_freerdp(uint32_t codigo, const char* descricao, const char* nome);

// The outcome of a run that FreeRDP ended (CheckFileDescriptor or a write failed):
// - the TLS-only check refused: an error naming the credentials;
// - after the screen was asked for, the client closing its socket in order: success; a
//   reset, an abort or a close on this side: "conexao RDP caiu" with what the socket said;
// - NLA whose hash was asked for but that never reached the Client Info: CredSSP/NTLM,
//   unless the library took the password and the client then left (a handshake failure);
// - no security protocol in common: a handshake failure;
// - nothing received after the X.224 request (or nothing at all): a probe, "early eof";
// - a TLS handshake that did not complete: "aperto de mao TLS falhou" and OpenSSL's reason;
// - else FreeRDP's text under "aperto de mao RDP" (before the screen) or "conexao RDP caiu".
Vazio desfecho_da_falha(const Andamento& andamento, bool nla, std::string_view erro_freerdp);

// What a socket error means for the end of a connection, in words.
std::string texto_erro_socket(int numero);

// OpenSSL's reason for a failed handshake as the event log shows it (empty: none said).
std::string texto_motivo_tls(std::string_view motivo);

// The length a TPKT header announces (version 3), from the first bytes of a stream.
std::optional<uint32_t> tamanho_tpkt(std::span<const uint8_t> inicio);

}  // namespace zarvo::servidor::rdp
