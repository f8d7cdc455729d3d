// The FreeRDP connection side against real clients: xfreerdp 2.11 on an X server of its
// own, our libfreerdp client, and a hand-made client for what real ones never send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/objects.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "anfitriao_rdp.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/entrada_janela.hpp"
#include "apoio/espera.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "cliente_cru.hpp"

namespace zarvo::teste {
namespace {

using namespace std::chrono_literals;

bool contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// How many threads of this process carry the name.
int threads_chamadas(const std::string& nome) {
    int n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(t.path() / "comm");
        std::string linha;
        if (std::getline(f, linha) && linha == nome) ++n;
    }
    return n;
}

class RdpFreerdp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new ServidorX(ServidorX::xvfb(1024, 768));
        cliente_ = new ServidorX(ServidorX::xvfb(1280, 1024));
        // Remote input is injected into $DISPLAY: the served desktop.
        ::setenv("DISPLAY", desktop_->display().c_str(), 1);
        // As the agent's start-up does: a write to a client that has gone must not end us.
        std::signal(SIGPIPE, SIG_IGN);
    }
    static void TearDownTestSuite() {
        delete cliente_;
        delete desktop_;
        cliente_ = desktop_ = nullptr;
    }

    struct Login {
        std::string usuario;
        std::string senha;
    };

    // xfreerdp pinned to the server's certificate, on the client's own X server.
    static std::vector<std::string> xfreerdp(const AnfitriaoRdp& a, const Login& login, bool nla, bool so_login,
                                             std::string host = "127.0.0.1", std::string impressao = {}) {
        if (impressao.empty()) impressao = a.identidade().sha256_freerdp();
        // xfreerdp 2.11 reads no port after a bracketed IPv6 address: /port gives it.
        const std::string alvo = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::vector<std::string> args{"xfreerdp",
                                      "/v:" + alvo,
                                      "/port:" + std::to_string(a.porta()),
                                      "/u:" + login.usuario,
                                      "/p:" + login.senha,
                                      nla ? "/sec:nla" : "/sec:tls",
                                      "/cert:deny,fingerprint:sha256:" + impressao,
                                      "/size:800x600"};
        if (so_login) args.push_back("+auth-only");
        return args;
    }

    static Processo::Opcoes no_cliente() {
        Processo::Opcoes o;
        o.ambiente["DISPLAY"] = cliente_->display();
        o.juntar_erros = true;
        return o;
    }

    static Execucao rodar(const std::vector<std::string>& args) { return executar(args, no_cliente(), 60s); }

    static ServidorX* desktop_;
    static ServidorX* cliente_;
};

ServidorX* RdpFreerdp::desktop_ = nullptr;
ServidorX* RdpFreerdp::cliente_ = nullptr;

TEST_F(RdpFreerdp, NlaComSenhaCertaPedeATelaEEncerraComoCliente) {
    AnfitriaoRdp a(desktop_->display());
    const auto r = rodar(xfreerdp(a, {"zarvo", a.acesso().senha}, true, true));
    EXPECT_EQ(r.status, 0) << r.saida;
    const auto inicio = a.esperar_eventos("inicio", 1);
    ASSERT_EQ(inicio.size(), 1u);
    EXPECT_EQ(inicio[0]["ip"], "127.0.0.1");
    EXPECT_EQ(inicio[0]["ticket"], 7);
    const auto fim = a.esperar_eventos("fim", 1);
    ASSERT_EQ(fim.size(), 1u);
    EXPECT_EQ(fim[0]["encerrado_por"], "cliente");
    EXPECT_FALSE(fim[0].contains("detalhe")) << fim[0].dump();
    EXPECT_TRUE(a.eventos("recusado").empty());
}

TEST_F(RdpFreerdp, NlaComLoginErradoRecusaPorSenha) {
    struct Caso {
        const char* nome;
        std::string usuario;
        bool senha_certa;
    };
    for (const Caso& caso : {Caso{"senha errada", "zarvo", false}, Caso{"outro usuario", "maria", true}}) {
        SCOPED_TRACE(caso.nome);
        AnfitriaoRdp a(desktop_->display());
        const auto r = rodar(xfreerdp(a, {caso.usuario, caso.senha_certa ? a.acesso().senha : "errada123"}, true, true));
        EXPECT_NE(r.status, 0) << r.saida;
        const auto recusas = a.esperar_eventos("recusado", 1);
        ASSERT_FALSE(recusas.empty());
        for (const auto& e : recusas) {
            EXPECT_EQ(e["motivo"], "senha") << e.dump();
            EXPECT_EQ(e["ticket"], 7);
            const std::string detalhe = e["detalhe"];
            EXPECT_TRUE(contem(detalhe, "CredSSP") || contem(detalhe, "NTLM")) << detalhe;
        }
        ASSERT_TRUE(a.esperar_livre());
        EXPECT_TRUE(a.eventos("inicio").empty());
    }
}

TEST_F(RdpFreerdp, SemNlaAceitaUsuarioEmMaiusculasERecusaSenhaErrada) {
    {
        AnfitriaoRdp a(desktop_->display(), {.nla = false});
        const auto r = rodar(xfreerdp(a, {"ZARVO", a.acesso().senha}, false, true));
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(a.esperar_eventos("inicio", 1).size(), 1u);
        EXPECT_TRUE(a.eventos("recusado").empty());
    }
    {
        AnfitriaoRdp a(desktop_->display(), {.nla = false});
        std::string outra_caixa = a.acesso().senha;
        for (char& c : outra_caixa) c = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
        const auto r = rodar(xfreerdp(a, {"zarvo", outra_caixa}, false, true));
        EXPECT_NE(r.status, 0) << r.saida;
        const auto recusas = a.esperar_eventos("recusado", 1);
        ASSERT_FALSE(recusas.empty());
        EXPECT_EQ(recusas[0]["motivo"], "senha");
        EXPECT_TRUE(contem(recusas[0]["detalhe"], "credential")) << recusas[0].dump();
        ASSERT_TRUE(a.esperar_livre());
        EXPECT_TRUE(a.eventos("inicio").empty());
    }
}

// Under NLA plain TLS is not offered: a client that asks only for it is refused at the
// negotiation, and that is a failed handshake, not a probe.
TEST_F(RdpFreerdp, NlaRecusaClienteSoTls) {
    AnfitriaoRdp a(desktop_->display());
    const auto r = rodar(xfreerdp(a, {"zarvo", a.acesso().senha}, false, true));
    EXPECT_NE(r.status, 0) << r.saida;
    const auto recusas = a.esperar_eventos("recusado", 1);
    ASSERT_EQ(recusas.size(), 1u);
    EXPECT_EQ(recusas[0]["motivo"], "aperto_de_mao");
    EXPECT_TRUE(a.eventos("inicio").empty());
}

TEST_F(RdpFreerdp, ClienteFixadoEmOutraImpressaoNaoConecta) {
    AnfitriaoRdp a(desktop_->display());
    std::string outra = a.identidade().sha256_freerdp();
    outra[0] = outra[0] == '0' ? '1' : '0';
    const auto r = rodar(xfreerdp(a, {"zarvo", a.acesso().senha}, true, true, "127.0.0.1", outra));
    EXPECT_NE(r.status, 0) << r.saida;
    ASSERT_TRUE(a.esperar_livre());
    EXPECT_TRUE(a.eventos("inicio").empty());
}

TEST_F(RdpFreerdp, SondasNaoDeixamEventoEOProximoClienteEServido) {
    AnfitriaoRdp a(desktop_->display());
    struct Caso {
        const char* nome;
        bool x224;
    };
    for (const Caso& caso : {Caso{"TCP aberto e fechado", false}, Caso{"fechado depois do X.224", true}}) {
        SCOPED_TRACE(caso.nome);
        ClienteCru c("127.0.0.1", a.porta());
        if (caso.x224) {
            ASSERT_EQ(c.negociar(2), 2u);
        }
        // Our end closed: the server's run sees the end of the stream and closes too, and
        // only then books the end of the connection.
        c.encerrar_envio();
        EXPECT_TRUE(c.fechado_pelo_servidor(10s));
        ASSERT_TRUE(a.esperar_livre());
    }
    EXPECT_TRUE(a.eventos().empty()) << a.eventos().size();

    const auto r = rodar(xfreerdp(a, {"zarvo", a.acesso().senha}, true, true));
    EXPECT_EQ(r.status, 0) << r.saida;
    EXPECT_EQ(a.esperar_eventos("inicio", 1).size(), 1u);
}

TEST_F(RdpFreerdp, ApertoParadoNaoAtrasaARecusaDeOutroClienteEVenceNoPrazo) {
    AnfitriaoRdp a(desktop_->display(), {.limite_aperto = 8s});
    ClienteCru parado("127.0.0.1", a.porta());
    // X.224 answered; the server now waits inside the TLS handshake for a ClientHello.
    ASSERT_EQ(parado.negociar(2), 2u);
    ASSERT_TRUE(esperar_que([&] { return a.estado().ocupado().load(); }, 5s));
    EXPECT_TRUE(esperar_que([&] { return threads_chamadas("conexao") == 1; }, 5s));

    ClienteCru outro("127.0.0.1", a.porta());
    EXPECT_TRUE(outro.fechado_pelo_servidor(3s));
    const auto ocupado = a.esperar_eventos("recusado", 1, 3s);
    ASSERT_EQ(ocupado.size(), 1u);
    EXPECT_EQ(ocupado[0]["motivo"], "ocupado");

    EXPECT_TRUE(parado.fechado_pelo_servidor(20s));
    const auto recusas = a.esperar_eventos("recusado", 2);
    ASSERT_EQ(recusas.size(), 2u);
    EXPECT_EQ(recusas[1]["motivo"], "aperto_de_mao");
    EXPECT_EQ(recusas[1]["detalhe"], "aperto de mao passou de 30 s");
    EXPECT_TRUE(a.esperar_livre());
    // The abandoned run's thread was joined.
    EXPECT_EQ(threads_chamadas("conexao"), 0);
}

// The socket of this process connected to 127.0.0.1:porta, killed by the kernel (ss -K):
// it sends a reset to the other end and reads an abort itself. False when ss cannot.
// `lado` is "sport" (the server's end) or "dport" (the client's).
std::vector<std::string> ss(std::vector<std::string> antes, const std::string& lado, int porta) {
    antes.insert(antes.begin(), "ss");
    for (std::string p : {lado, std::string("="), ":" + std::to_string(porta)}) antes.push_back(p);
    return antes;
}

bool destruir_socket(const std::string& lado, int porta) {
    return executar(ss({"-K", "-t"}, lado, porta), {}, 10s).status == 0;
}

bool socket_vivo(const std::string& lado, int porta) {
    const auto r = executar(ss({"-H", "-t", "state", "established"}, lado, porta), {}, 10s);
    return r.status == 0 && r.saida.find("127.0.0.1") != std::string::npos;
}

// How an access that started ended: a client that leaves in order is "cliente"; a reset from
// the client's side or an abort of the agent's socket is a drop that says so.
TEST_F(RdpFreerdp, FimDaConexaoAtivaComoAconteceu) {
    enum class Fim { EmOrdem, ResetDoCliente, AbortoDoAgente };
    struct Caso {
        const char* nome;
        Fim fim;
        const char* encerrado_por;
        std::string detalhe;  // empty: none
    };
    const std::vector<Caso> casos = {
        {"em ordem", Fim::EmOrdem, "cliente", ""},
        {"reset pelo cliente", Fim::ResetDoCliente, "queda",
         "conexao RDP caiu: conexao reiniciada pelo outro lado (" + texto_do_sistema(ECONNRESET) + ")"},
        {"abortada do lado do agente", Fim::AbortoDoAgente, "queda",
         "conexao RDP caiu: conexao abortada do lado do agente (" + texto_do_sistema(ECONNABORTED) + ")"},
    };
    AnfitriaoRdp a(desktop_->display());
    size_t n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ASSERT_TRUE(a.esperar_livre());
        ClienteRdp cliente({.porta = a.porta(), .usuario = "zarvo", .senha = a.acesso().senha, .nla = true,
                            .impressao = a.identidade().sha256_freerdp()});
        ASSERT_TRUE(cliente.conectar()) << cliente.motivo_fim();
        ASSERT_EQ(a.esperar_eventos("inicio", n + 1).size(), n + 1);
        // The whole still desktop has arrived and nothing more is on its way: the end meets
        // the server waiting for the client, not in the middle of a write.
        uint64_t antes = 0;
        auto desde = std::chrono::steady_clock::now();
        ASSERT_TRUE(esperar_que(
            [&] {
                const auto c = cliente.contadores();
                const auto agora = std::chrono::steady_clock::now();
                if (c.bitmaps == 0 || c.bytes_recebidos != antes) desde = agora;
                antes = c.bytes_recebidos;
                return agora - desde >= 300ms;
            },
            20s));
        // The client's socket has the server's port as its peer's; the agent's has it as its own.
        const char* lado = caso.fim == Fim::ResetDoCliente ? "dport" : "sport";
        if (caso.fim == Fim::EmOrdem) {
            cliente.desconectar();
        } else {
            ASSERT_TRUE(destruir_socket(lado, a.porta()));
            if (socket_vivo(lado, a.porta())) GTEST_SKIP() << "ss -K nao destroi sockets neste kernel";
        }
        const auto fim = a.esperar_eventos("fim", n + 1);
        ASSERT_EQ(fim.size(), n + 1);
        EXPECT_EQ(fim[n]["encerrado_por"], caso.encerrado_por) << fim[n].dump();
        if (caso.detalhe.empty()) {
            EXPECT_FALSE(fim[n].contains("detalhe")) << fim[n].dump();
        } else {
            EXPECT_EQ(fim[n].value("detalhe", ""), caso.detalhe) << fim[n].dump();
        }
        ++n;
    }
}

// The library's own NTLM check tells a right password from a wrong one: a client that
// proves the right one over CredSSP and then hangs up did not guess it.
TEST_F(RdpFreerdp, SenhaCertaProvadaNoCredsspEDepoisSairNaoESenha) {
    struct Caso {
        const char* nome;
        bool senha_certa;
        bool reset;  // how it hangs up: a reset, else an orderly close
        const char* motivo;
    };
    AnfitriaoRdp a(desktop_->display());
    size_t n = 0;
    for (const Caso& caso : {Caso{"certa e fecha", true, false, "aperto_de_mao"},
                             Caso{"certa e reset", true, true, "aperto_de_mao"},
                             Caso{"errada", false, false, "senha"}}) {
        SCOPED_TRACE(caso.nome);
        ASSERT_TRUE(a.esperar_livre());
        {
            ClienteCru c("127.0.0.1", a.porta());
            ASSERT_EQ(c.negociar(2), 2u);
            ASSERT_TRUE(c.tls(TLS1_2_VERSION, TLS1_3_VERSION)) << c.erro_tls();
            EXPECT_EQ(c.provar_senha_credssp("zarvo", caso.senha_certa ? a.acesso().senha : "errada123"),
                      caso.senha_certa);
            if (caso.reset) c.reiniciar();
        }
        const auto recusas = a.esperar_eventos("recusado", n + 1);
        ASSERT_EQ(recusas.size(), n + 1);
        const auto& e = recusas[n];
        EXPECT_EQ(e["motivo"], caso.motivo) << e.dump();
        const std::string detalhe = e.value("detalhe", "");
        if (caso.senha_certa) {
            EXPECT_EQ(detalhe, "aperto de mao RDP: o cliente saiu logo depois do login (senha aceita)");
        } else {
            EXPECT_TRUE(contem(detalhe, "CredSSP") || contem(detalhe, "NTLM")) << detalhe;
        }
        ++n;
    }
    ASSERT_TRUE(a.esperar_livre());
    EXPECT_TRUE(a.eventos("inicio").empty());
}

// A TLS refusal says it was TLS, and what OpenSSL found wrong.
TEST_F(RdpFreerdp, RecusaDoTlsNomeiaOTlsEOQueFalhou) {
    using Oferta = ClienteCru::OfertaTls;
    struct Caso {
        const char* nome;
        Oferta oferta;
        const char* detalhe;
    };
    const std::vector<Caso> casos = {
        {"TLS 1.1", {TLS1_1_VERSION, TLS1_1_VERSION, "", "", ""}, "aperto de mao TLS falhou: unsupported protocol"},
        {"suite sem sigilo futuro", {TLS1_2_VERSION, TLS1_2_VERSION, "AES128-SHA", "", ""},
         "aperto de mao TLS falhou: no shared cipher"},
        {"grupo fora da politica", {TLS1_3_VERSION, TLS1_3_VERSION, "", "", "X448"},
         "aperto de mao TLS falhou: no suitable key share"},
    };
    for (const bool nla : {false, true}) {
        AnfitriaoRdp a(desktop_->display(), {.nla = nla});
        size_t n = 0;
        for (const auto& caso : casos) {
            SCOPED_TRACE(std::string(nla ? "NLA " : "TLS ") + caso.nome);
            ASSERT_TRUE(a.esperar_livre());
            {
                ClienteCru c("127.0.0.1", a.porta());
                ASSERT_EQ(c.negociar(nla ? 2 : 1), nla ? 2u : 1u);
                EXPECT_FALSE(c.tls(caso.oferta));
            }
            const auto recusas = a.esperar_eventos("recusado", n + 1);
            ASSERT_EQ(recusas.size(), n + 1);
            EXPECT_EQ(recusas[n]["motivo"], "aperto_de_mao");
            EXPECT_EQ(recusas[n].value("detalhe", ""), caso.detalhe) << recusas[n].dump();
            ++n;
        }
    }
}

TEST_F(RdpFreerdp, SoTls12E13SaoAceitos) {
    AnfitriaoRdp a(desktop_->display(), {.nla = false});
    struct Caso {
        int versao;
        bool aceita;
        const char* nome;
    };
    for (const Caso& caso : {Caso{TLS1_1_VERSION, false, "TLSv1.1"}, Caso{TLS1_2_VERSION, true, "TLSv1.2"},
                             Caso{TLS1_3_VERSION, true, "TLSv1.3"}}) {
        SCOPED_TRACE(caso.nome);
        ASSERT_TRUE(a.esperar_livre());
        ClienteCru c("127.0.0.1", a.porta());
        ASSERT_EQ(c.negociar(1), 1u);
        const bool ok = c.tls(caso.versao, caso.versao);
        EXPECT_EQ(ok, caso.aceita) << c.erro_tls();
        if (ok) {
            EXPECT_EQ(c.versao_tls(), caso.nome);
        } else {
            // Refused for its version, not for want of a common cipher.
            EXPECT_EQ(c.razao_tls(), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) << c.erro_tls();
        }
    }
}

// TLS 1.2 takes only ECDHE with AES-GCM or ChaCha20-Poly1305, over X25519, P-256 or P-384;
// TLS 1.3 keeps its suites and takes the same groups. Both security modes: one TLS set-up.
TEST_F(RdpFreerdp, TlsSoComSuitesEGruposDaPolitica) {
    using Oferta = ClienteCru::OfertaTls;
    constexpr int V12 = TLS1_2_VERSION, V13 = TLS1_3_VERSION;
    const std::string GCM128 = "ECDHE-RSA-AES128-GCM-SHA256";
    struct Caso {
        const char* nome;
        Oferta oferta;
        std::string suite;  // the suite agreed on; empty: refused
        int grupo;          // the group agreed on (0: not looked at)
        int razao;          // why it was refused
    };
    constexpr int FALHA = SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, VERSAO = SSL_R_TLSV1_ALERT_PROTOCOL_VERSION;
    const std::vector<Caso> casos = {
        {"AES128-SHA", {V12, V12, "AES128-SHA", "", ""}, "", 0, FALHA},
        {"AES256-SHA", {V12, V12, "AES256-SHA", "", ""}, "", 0, FALHA},
        {"AES128-SHA256", {V12, V12, "AES128-SHA256", "", ""}, "", 0, FALHA},
        {"AES256-GCM-SHA384", {V12, V12, "AES256-GCM-SHA384", "", ""}, "", 0, FALHA},
        {"ECDHE-RSA-AES128-SHA", {V12, V12, "ECDHE-RSA-AES128-SHA", "", ""}, "", 0, FALHA},
        {"ECDHE-RSA-AES256-SHA384", {V12, V12, "ECDHE-RSA-AES256-SHA384", "", ""}, "", 0, FALHA},
        {"DHE-RSA-AES128-GCM-SHA256", {V12, V12, "DHE-RSA-AES128-GCM-SHA256", "", ""}, "", 0, FALHA},
        {"ECDHE-RSA-AES128-GCM-SHA256", {V12, V12, GCM128, "", ""}, GCM128, 0, 0},
        {"ECDHE-RSA-AES256-GCM-SHA384", {V12, V12, "ECDHE-RSA-AES256-GCM-SHA384", "", ""},
         "ECDHE-RSA-AES256-GCM-SHA384", 0, 0},
        {"ECDHE-RSA-CHACHA20-POLY1305", {V12, V12, "ECDHE-RSA-CHACHA20-POLY1305", "", ""},
         "ECDHE-RSA-CHACHA20-POLY1305", 0, 0},
        {"fracas primeiro", {V12, V12, "AES128-SHA:ECDHE-RSA-AES128-SHA:" + GCM128, "", ""}, GCM128, 0, 0},
        {"1.2 X25519", {V12, V12, GCM128, "", "X25519"}, GCM128, NID_X25519, 0},
        {"1.2 P-256", {V12, V12, GCM128, "", "P-256"}, GCM128, NID_X9_62_prime256v1, 0},
        {"1.2 P-384", {V12, V12, GCM128, "", "P-384"}, GCM128, NID_secp384r1, 0},
        {"1.2 X448", {V12, V12, GCM128, "", "X448"}, "", 0, FALHA},
        {"1.2 P-521", {V12, V12, GCM128, "", "P-521"}, "", 0, FALHA},
        {"1.2 ffdhe2048", {V12, V12, GCM128 + ":DHE-RSA-AES128-GCM-SHA256", "", "ffdhe2048"}, "", 0, FALHA},
        {"1.3", {V13, V13, "", "", ""}, "TLS_AES_256_GCM_SHA384", NID_X25519, 0},
        {"1.3 AES128", {V13, V13, "", "TLS_AES_128_GCM_SHA256", ""}, "TLS_AES_128_GCM_SHA256", 0, 0},
        {"1.3 CHACHA20", {V13, V13, "", "TLS_CHACHA20_POLY1305_SHA256", ""}, "TLS_CHACHA20_POLY1305_SHA256", 0, 0},
        {"1.3 P-384", {V13, V13, "", "", "P-384"}, "TLS_AES_256_GCM_SHA384", NID_secp384r1, 0},
        {"1.3 X448", {V13, V13, "", "", "X448"}, "", 0, FALHA},
        {"1.3 ffdhe2048", {V13, V13, "", "", "ffdhe2048"}, "", 0, FALHA},
        {"1.1", {TLS1_1_VERSION, TLS1_1_VERSION, "", "", ""}, "", 0, VERSAO},
    };
    for (const bool nla : {false, true}) {
        AnfitriaoRdp a(desktop_->display(), {.nla = nla});
        for (const auto& caso : casos) {
            SCOPED_TRACE(std::string(nla ? "NLA " : "TLS ") + caso.nome);
            ASSERT_TRUE(a.esperar_livre());
            ClienteCru c("127.0.0.1", a.porta());
            ASSERT_EQ(c.negociar(nla ? 2 : 1), nla ? 2u : 1u);
            const bool ok = c.tls(caso.oferta);
            EXPECT_EQ(ok, !caso.suite.empty()) << c.erro_tls() << " " << c.suite_tls();
            if (ok != !caso.suite.empty()) continue;
            if (ok) {
                EXPECT_EQ(c.suite_tls(), caso.suite);
                EXPECT_EQ(c.versao_tls(), caso.oferta.maxima == V13 ? "TLSv1.3" : "TLSv1.2");
                if (caso.grupo) {
                    EXPECT_EQ(c.grupo_tls(), caso.grupo) << OBJ_nid2sn(c.grupo_tls());
                }
            } else {
                EXPECT_EQ(c.razao_tls(), caso.razao) << c.erro_tls();
            }
        }
    }
}

TEST_F(RdpFreerdp, OuvindoEmIpv6RegistraOEndereco) {
    AnfitriaoRdp a(desktop_->display(), {.ipv6 = true});
    const auto r = rodar(xfreerdp(a, {"zarvo", a.acesso().senha}, true, true, "::1"));
    EXPECT_EQ(r.status, 0) << r.saida;
    const auto inicio = a.esperar_eventos("inicio", 1);
    ASSERT_EQ(inicio.size(), 1u);
    EXPECT_EQ(inicio[0]["ip"], "::1");
}

TEST_F(RdpFreerdp, EncerrarNoPcDesconectaOCliente) {
    AnfitriaoRdp a(desktop_->display());
    Processo cliente(xfreerdp(a, {"zarvo", a.acesso().senha}, true, false), no_cliente());
    ASSERT_EQ(a.esperar_eventos("inicio", 1).size(), 1u);
    a.estado().encerrar_pelo_pc();
    const auto status = cliente.esperar(20s);
    EXPECT_TRUE(status.has_value()) << "xfreerdp seguiu conectado";
    const auto fim = a.esperar_eventos("fim", 1);
    ASSERT_EQ(fim.size(), 1u);
    EXPECT_EQ(fim[0]["encerrado_por"], "pc");
}

// xfreerdp asks the server to stop sending while its window is unmapped, and to go on
// once it is mapped again.
TEST_F(RdpFreerdp, JanelaDoClienteEscondidaSuspendeASaida) {
    AnfitriaoRdp a(desktop_->display());
    Processo cliente(xfreerdp(a, {"zarvo", a.acesso().senha}, true, false), no_cliente());
    ASSERT_EQ(a.esperar_eventos("inicio", 1).size(), 1u);
    std::string janela;
    ASSERT_TRUE(esperar_que(
        [&] {
            const auto r = executar({"xdotool", "search", "--onlyvisible", "--class", "xfreerdp"}, no_cliente(), 5s);
            janela = r.saida.substr(0, r.saida.find('\n'));
            return r.status == 0 && !janela.empty();
        },
        15s));
    EXPECT_FALSE(a.saida_suspensa());
    ASSERT_EQ(executar({"xdotool", "windowunmap", janela}, no_cliente(), 5s).status, 0);
    EXPECT_TRUE(esperar_que([&] { return a.saida_suspensa(); }, 10s));
    ASSERT_EQ(executar({"xdotool", "windowmap", janela}, no_cliente(), 5s).status, 0);
    EXPECT_TRUE(esperar_que([&] { return !a.saida_suspensa(); }, 10s));
}

// Input sent right behind the Client Info reaches the server while it is still in the
// capability exchange: authenticated or not, none of it may reach the desktop.
TEST_F(RdpFreerdp, EntradaAntesDaAtivacaoNaoChegaAoDesktop) {
    JanelaTeste janela(desktop_->display());
    constexpr uint8_t TECLA_A = 0x1E;
    struct Caso {
        const char* nome;
        bool senha_certa;
    };
    for (const Caso& caso : {Caso{"senha certa", true}, Caso{"senha errada", false}}) {
        SCOPED_TRACE(caso.nome);
        AnfitriaoRdp a(desktop_->display(), {.nla = false, .limite_aperto = 4s});
        janela.sincronizar();
        janela.limpar();
        {
            ClienteCru c("127.0.0.1", a.porta());
            ASSERT_EQ(c.negociar(1), 1u);
            ASSERT_TRUE(c.tls(TLS1_2_VERSION, TLS1_3_VERSION)) << c.erro_tls();
            ASSERT_TRUE(c.entrar("zarvo", caso.senha_certa ? a.acesso().senha : "errada"));
            for (int i = 0; i < 5; ++i) {
                c.enviar_entrada(static_cast<uint16_t>(600 + i), 400, TECLA_A);
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_TRUE(c.fechado_pelo_servidor(15s));
        }
        ASSERT_TRUE(a.esperar_livre());
        janela.sincronizar();
        for (const auto& r : janela.recebidos()) {
            EXPECT_NE(r.tipo, Recebido::TeclaDesce) << "tecla " << r.keysym;
            EXPECT_FALSE(r.tipo == Recebido::Movimento && r.x >= 600) << r.x << "," << r.y;
        }
        const auto recusas = a.eventos("recusado");
        ASSERT_EQ(recusas.size(), 1u);
        EXPECT_EQ(recusas[0]["motivo"], caso.senha_certa ? "aperto_de_mao" : "senha") << recusas[0].dump();
        EXPECT_TRUE(a.eventos("inicio").empty());
    }
}

// The first picture of a desktop that does not change is all the client will get: it must
// arrive at each connection. Once active, the client's keys and pointer reach the desktop.
TEST_F(RdpFreerdp, ClienteAtivoRecebeODesktopParadoESuaEntradaChega) {
    JanelaTeste janela(desktop_->display());
    AnfitriaoRdp a(desktop_->display(), {.nla = false});
    constexpr uint8_t TECLA_A = 0x1E;
    for (int vez = 1; vez <= 3; ++vez) {
        SCOPED_TRACE(vez);
        ASSERT_TRUE(a.esperar_livre());
        janela.sincronizar();
        janela.limpar();
        ClienteRdp cliente({.porta = a.porta(), .usuario = "zarvo", .senha = a.acesso().senha, .nla = false,
                            .impressao = a.identidade().sha256_freerdp()});
        ASSERT_TRUE(cliente.conectar()) << cliente.motivo_fim();
        EXPECT_TRUE(esperar_que([&] { return cliente.contadores().bitmaps > 0; }, 10s))
            << cliente.contadores().bytes_recebidos << " bytes";
        EXPECT_EQ(cliente.quadro().largura, 1024);
        EXPECT_EQ(cliente.quadro().altura, 768);
        if (vez < 3) continue;
        cliente.mover(610, 410);
        cliente.tecla(TECLA_A, true);
        cliente.tecla(TECLA_A, false);
        EXPECT_TRUE(janela.esperar([](const std::vector<Recebido>& rs) {
            bool tecla = false, movimento = false;
            for (const auto& r : rs) {
                tecla = tecla || (r.tipo == Recebido::TeclaDesce && r.keysym == 'a');
                movimento = movimento || (r.tipo == Recebido::Movimento && r.x == 610 && r.y == 410);
            }
            return tecla && movimento;
        }));
    }
    EXPECT_EQ(a.esperar_eventos("fim", 3).size(), 3u);
}

}  // namespace
}  // namespace zarvo::teste
