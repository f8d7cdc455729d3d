// A hand-made RDP client for what real clients never do: stop after the X.224 exchange,
// stall before TLS, offer only an old TLS version, or send input before it is active.
// It speaks the connection sequence up to the Client Info by itself (TLS security only).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::teste {

class ClienteCru {
public:
    // A TCP connection to host:porta (IPv4 or IPv6 text); throws when it cannot connect.
    ClienteCru(const std::string& host, int porta);
    ~ClienteCru();
    ClienteCru(const ClienteCru&) = delete;
    ClienteCru& operator=(const ClienteCru&) = delete;

    // The X.224 Connection Request asking for these protocols (1 TLS, 2 CredSSP); the
    // server's selected protocol, or nothing when it refused or closed.
    std::optional<uint32_t> negociar(uint32_t protocolos = 1);

    // What the client offers in its ClientHello; an empty text keeps OpenSSL's default.
    struct OfertaTls {
        int minima;            // TLS1_1_VERSION...
        int maxima;
        std::string suites;    // TLS 1.2 and older, as for SSL_CTX_set_cipher_list
        std::string suites13;  // TLS 1.3, as for SSL_CTX_set_ciphersuites
        std::string grupos;    // as for SSL_CTX_set1_groups_list
    };

    // The TLS handshake limited to [minima, maxima] (TLS1_1_VERSION...); true when it
    // completed. The reason of a failure is in erro_tls().
    bool tls(int minima, int maxima);
    bool tls(const OfertaTls& oferta);
    const std::string& erro_tls() const { return erro_tls_; }
    // OpenSSL's reason code of the last failed handshake (e.g. SSL_R_TLSV1_ALERT_PROTOCOL_VERSION).
    int razao_tls() const { return razao_tls_; }
    std::string versao_tls() const;
    // The negotiated suite's OpenSSL name, and the key-exchange group's NID.
    std::string suite_tls() const;
    int grupo_tls() const;

    // Over TLS: MCS Connect Initial, Erect Domain, Attach User, the channel joins and the
    // Client Info with this login. False when the server ended the connection first.
    bool entrar(const std::string& usuario, const std::string& senha);

    // Over TLS, under CredSSP: one TSRequest whose only negoToken is `token` (meant to be
    // the NTLM NEGOTIATE message).
    bool enviar_credssp(const std::vector<uint8_t>& token);

    // Over TLS, under CredSSP: NTLM with this login through winpr's own NTLM client, up to
    // the server's answer to the client's proof (its public key sealed with the session
    // key). True when the server answered with its own sealed key, which it does only for a
    // password it took; false when it refused or closed. No credentials are sent after it.
    bool provar_senha_credssp(const std::string& usuario, const std::string& senha);

    // Ends the connection with a reset (SO_LINGER 0 and close): the server reads ECONNRESET.
    void reiniciar();

    // One fast-path input PDU: a pointer move, a key press and its release.
    bool enviar_entrada(uint16_t x, uint16_t y, uint8_t scancode);

    // Whether the server closed the connection within `prazo` (reading and dropping what
    // it sends meanwhile).
    bool fechado_pelo_servidor(std::chrono::milliseconds prazo);

    // Closes our sending side (the server reads the end of the stream); reading goes on.
    void encerrar_envio();
    void fechar();

private:
    bool escrever(const std::vector<uint8_t>& dados);
    bool ler_exato(uint8_t* destino, size_t n, std::chrono::milliseconds prazo);
    // One TPKT-framed PDU, header included.
    std::optional<std::vector<uint8_t>> ler_tpkt(std::chrono::milliseconds prazo);
    // One DER element (a TSRequest), header included.
    std::optional<std::vector<uint8_t>> ler_der(std::chrono::milliseconds prazo);

    int fd_ = -1;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    std::string erro_tls_;
    int razao_tls_ = 0;
    uint16_t usuario_mcs_ = 0;
};

}  // namespace zarvo::teste
