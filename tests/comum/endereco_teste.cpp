/*
 * Tests the conversion between Endereco values and system socket addresses. Text is parsed with
 * ler_endereco, written into a sockaddr_storage by sockaddr_de_endereco and read back by
 * endereco_de_sockaddr. The raw structure is then checked field by field against what the standard
 * socket API expects.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

#include "endereco.hpp"

namespace zarvo {
namespace {

TEST(Endereco, SockaddrIdaEVolta) {
    // The cases cover IPv4 and bracketed IPv6, ports 0 and 65535, and an IPv4-mapped IPv6 address,
    // which must stay IPv6 and keep its text form on the way back.
    for (const std::string texto : {"0.0.0.0:3390", "10.0.0.5:65535", "127.0.0.1:0", "[::1]:3390",
                                    "[fe80::1:2:3:4]:1", "[::ffff:10.0.0.5]:443"}) {
        SCOPED_TRACE(texto);
        const auto e = ler_endereco(texto);
        ASSERT_TRUE(e.ok());
        sockaddr_storage ss;
        const socklen_t n = sockaddr_de_endereco(*e, ss);
        EXPECT_EQ(endereco_de_sockaddr(ss), *e);
        EXPECT_EQ(endereco_de_sockaddr(ss).texto(), texto);
        // What bind() and the system read: the family, the port in network order, the bytes.
        char ip[INET6_ADDRSTRLEN] = {};
        if (e->ipv6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
            EXPECT_EQ(n, sizeof(sockaddr_in6));
            EXPECT_EQ(a.sin6_family, AF_INET6);
            EXPECT_EQ(ntohs(a.sin6_port), e->porta);
            ASSERT_TRUE(::inet_ntop(AF_INET6, &a.sin6_addr, ip, sizeof ip));
        } else {
            const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
            EXPECT_EQ(n, sizeof(sockaddr_in));
            EXPECT_EQ(a.sin_family, AF_INET);
            EXPECT_EQ(ntohs(a.sin_port), e->porta);
            ASSERT_TRUE(::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip));
        }
        EXPECT_EQ(std::string(ip), e->ip_texto());
    }
}

TEST(Endereco, OutraFamiliaViraEnderecoZero) {
    sockaddr_storage ss{};
    auto& u = reinterpret_cast<sockaddr_un&>(ss);
    u.sun_family = AF_UNIX;
    u.sun_path[0] = 'x';
    EXPECT_EQ(endereco_de_sockaddr(ss), Endereco{});
    EXPECT_EQ(endereco_de_sockaddr(ss).texto(), "0.0.0.0:0");
}

}  // namespace
}  // namespace zarvo
