/*
 * Converts between the texts "a.b.c.d:porta" and "[ipv6]:porta", the Endereco struct and the
 * system's sockaddr structures. Parsing splits off the host, which goes to inet_pton, and the
 * port, which goes to a bounded digit reader. Printing goes back through inet_ntop.
 */
#include "endereco.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "texto.hpp"

namespace zarvo {

namespace {

Erro endereco_invalido() { return Erro("sintaxe de endereco invalida"); }

// 1 to 5 ASCII digits up to 65535.
bool ler_porta(std::string_view t, uint16_t& porta) {
    // Six or more characters fail here, so leading zeros cannot pad a port past five digits.
    if (t.size() > 5) return false;
    const auto v = texto::ler_digitos(t, 65535);
    if (!v) return false;
    porta = static_cast<uint16_t>(*v);
    return true;
}

}  // namespace

std::string Endereco::ip_texto() const {
    // Zero-filled so that a failing inet_ntop leaves an empty text rather than garbage.
    char ip[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, ip, sizeof ip);
    return ip;
}

std::string Endereco::texto() const {
    char ip[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, ip, sizeof ip);
    std::string r;
    if (ipv6) r += '[';
    r += ip;
    if (ipv6) r += ']';
    r += ':';
    r += std::to_string(porta);
    return r;
}

Resultado<Endereco> ler_endereco(std::string_view t) {
    Endereco e;
    std::string ip;
    std::string_view porta;
    if (!t.empty() && t.front() == '[') {
        const auto fim = t.find(']');
        // Needs "]:" right after the host, so "[::1]" alone or "[::1]x80" fails. For "[::1]:3390",
        // fim is 4, the host is "::1" and the port is "3390".
        if (fim == std::string_view::npos || fim + 1 >= t.size() || t[fim + 1] != ':') return endereco_invalido();
        ip = std::string(t.substr(1, fim - 1));
        porta = t.substr(fim + 2);
        e.ipv6 = true;
    } else {
        // Takes the last colon, so an unbracketed IPv6 such as "::1:80" yields host "::1", which
        // the IPv4 parse below then rejects.
        const auto dois_pontos = t.rfind(':');
        if (dois_pontos == std::string_view::npos) return endereco_invalido();
        ip = std::string(t.substr(0, dois_pontos));
        porta = t.substr(dois_pontos + 1);
    }
    // inet_pton takes only the plain forms: dotted quads without leading zeros, IPv6 without a zone.
    if (ip.find('\0') != std::string::npos || ::inet_pton(e.ipv6 ? AF_INET6 : AF_INET, ip.c_str(), e.bytes) != 1 ||
        !ler_porta(porta, e.porta)) {
        // Also reached when the host holds a NUL, which would otherwise make c_str() hand
        // inet_pton only the prefix.
        return endereco_invalido();
    }
    return e;
}

Endereco endereco_de_sockaddr(const sockaddr_storage& ss) {
    Endereco e;
    if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
        e.ipv6 = true;
        std::memcpy(e.bytes, &a.sin6_addr, 16);
        e.porta = ntohs(a.sin6_port);
    } else if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        std::memcpy(e.bytes, &a.sin_addr, 4);
        e.porta = ntohs(a.sin_port);
    }
    return e;
}

socklen_t sockaddr_de_endereco(const Endereco& endereco, sockaddr_storage& ss) {
    // Zeroing first leaves every field not written below at zero. The returned size is that of the
    // structure for the chosen family.
    ss = sockaddr_storage{};
    if (endereco.ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        std::memcpy(&a.sin6_addr, endereco.bytes, 16);
        a.sin6_port = htons(endereco.porta);
        return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, endereco.bytes, 4);
    a.sin_port = htons(endereco.porta);
    return sizeof a;
}

}  // namespace zarvo
