// The tunnel way of docs/instalacao.md through real peers: the agent listens on loopback
// only, a second authorized_keys line lets its key forward to that port and nothing else,
// the client's ssh -N -L carries xfreerdp (pinned to the banner's fingerprint) to the
// agent, and the same key can neither run a command nor forward anywhere else.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apoio/agente_teste.hpp"
#include "apoio/espera.hpp"
#include "apoio/pc_por_ssh.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "apoio/sshd.hpp"

using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

// Someone listens on 127.0.0.1:porta: we cannot bind it. Asked without connecting, so
// that the agent behind the tunnel sees no connection but xfreerdp's.
bool porta_ocupada(int porta) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ocupada = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return ocupada;
}

// The line the document gives for the tunnel's key, for the agent's port.
std::string linha_tunel(int porta) {
    return "restrict,port-forwarding,permitopen=\"127.0.0.1:" + std::to_string(porta) + "\",command=\"/bin/false\"";
}

class Tunel : public ::testing::Test, protected PcPorSsh {};

}  // namespace

TEST_F(Tunel, XfreerdpChegaAoAgentePeloTunel) {
    ASSERT_TRUE(agente_.iniciar());
    const auto chave = sshd_.outra_chave(linha_tunel(agente_.porta()));
    const int local = porta_livre();
    Processo tunel(sshd_.cliente_com(chave, {"-N", "-o", "ExitOnForwardFailure=yes", "-L",
                                             "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" +
                                                 std::to_string(agente_.porta())}),
                   Processo::Opcoes{.juntar_erros = true});
    ASSERT_TRUE(esperar_que([&] { return porta_ocupada(local) || tunel.esperar(0ms).has_value(); }, 60s));
    ASSERT_FALSE(tunel.esperar(0ms).has_value()) << "ssh -N -L saiu: " << tunel.saida_restante(5s);

    ASSERT_TRUE(agente_.gravar_ativo(1));
    Processo rdp({"xfreerdp", "/v:127.0.0.1:" + std::to_string(local), "/u:zarvo", "/p:" + agente_.senha(), "/sec:nla",
                  "/cert:deny,fingerprint:sha256:" + agente_.impressao(), "/size:640x480", "/log-level:WARN"},
                 Processo::Opcoes{.ambiente = {{"DISPLAY", cliente_.display()}}, .juntar_erros = true});
    const auto inicio = agente_.esperar_evento("inicio");
    ASSERT_TRUE(inicio) << "xfreerdp: " << (rdp.esperar(0ms) ? rdp.saida_restante(5s) : "") << "\nlog: " << agente_.log();
    EXPECT_EQ((*inicio)["ticket"], 1);
    // sshd opens the connection on the PC itself.
    EXPECT_EQ((*inicio)["ip"], "127.0.0.1");
    EXPECT_FALSE(rdp.esperar(0ms).has_value()) << rdp.saida_restante(5s);
}

TEST_F(Tunel, AChaveDoTunelNaoRodaNadaNemEncaminhaParaOutroLugar) {
    ASSERT_TRUE(agente_.iniciar());
    const auto tunel = sshd_.outra_chave(linha_tunel(agente_.porta()));
    // The channel's own line, as the document gives it: no forwarding at all.
    const auto canal = sshd_.outra_chave("command=\"" + (pasta_binarios() / "zarvo-canal").string() + "\",restrict");
    const std::string sshd_porta = "127.0.0.1:" + std::to_string(sshd_.porta());
    const std::string agente_porta = "127.0.0.1:" + std::to_string(agente_.porta());
    struct Caso {
        const char* nome;
        std::filesystem::path chave;
        std::vector<std::string> opcoes;
        std::string comando;
        int status;  // 1: the forced /bin/false ran; 255: ssh refused
    };
    const std::vector<Caso> casos{
        {"um comando", tunel, {"-T"}, "echo rodou", 1},
        {"uma shell", tunel, {"-T"}, "", 1},
        {"encaminhar a outra porta", tunel, {"-W", sshd_porta}, "", 255},
        {"encaminhar a outro endereco", tunel, {"-W", "127.0.0.2:" + std::to_string(agente_.porta())}, "", 255},
        {"escutar do lado do PC (-R)", tunel,
         {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "127.0.0.1:" + std::to_string(porta_livre()) + ":" + sshd_porta},
         "", 255},
        {"a chave do canal encaminhar ao agente", canal, {"-W", agente_porta}, "", 255},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = executar(sshd_.cliente_com(c.chave, c.opcoes, c.comando), {}, 60s);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.saida, "");
    }
    // None of them reached the agent, which would have booked the refusal (no access is open).
    EXPECT_FALSE(agente_.evento("recusado").has_value()) << agente_.log();
}
