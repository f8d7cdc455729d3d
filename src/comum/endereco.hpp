// A socket address as the agent's options give it and as peers are recorded.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo {

// An IPv4 or IPv6 address with a port.
struct Endereco {
    bool ipv6 = false;
    uint8_t bytes[16] = {};  // the first 4 for IPv4
    uint16_t porta = 0;

    // "0.0.0.0:3390", "[::1]:3390".
    std::string texto() const;
    // The address alone, without port or brackets: "10.0.0.5", "::1".
    std::string ip_texto() const;
    bool operator==(const Endereco&) const = default;
};

// "a.b.c.d:porta" or "[ipv6]:porta".
Resultado<Endereco> ler_endereco(std::string_view texto);

// A socket address as accept() gives it; a family other than IPv4 or IPv6 gives the zero
// IPv4 address with port 0.
Endereco endereco_de_sockaddr(const sockaddr_storage& ss);
// The address as bind() takes it, in `ss`; the result is its length.
socklen_t sockaddr_de_endereco(const Endereco& endereco, sockaddr_storage& ss);

}  // namespace zarvo
