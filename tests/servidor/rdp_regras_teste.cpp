// The FreeRDP side's rules without a client: how a connection's end is put into words (and
// how the event log then classifies it), user names and UTF-16, the NTLM hash, and the
// identity turned into a checked PEM pair.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <freerdp/peer.h>
#include <freerdp/settings.h>

#include <cerrno>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.hpp"
#include "credencial_freerdp.hpp"
#include "dados_acesso.hpp"
#include "desfecho_rdp.hpp"
#include "detalhe.hpp"
#include "login_rdp.hpp"
#include "rdp_freerdp.hpp"

namespace zarvo::servidor::rdp {
namespace {

// What the event log makes of an outcome of a connection that never asked for the screen.
std::string classificar(const Vazio& desfecho) {
    const std::string detalhe = desfecho ? std::string(NAO_CONCLUIU) : detalhe_erro(desfecho.erro());
    if (e_sonda(detalhe)) return "sonda";
    return std::string(motivo_recusa(detalhe));
}

TEST(DesfechoRdp, CadaFalhaDoApertoDeMaoEClassificadaComoOEventoEspera) {
    struct Caso {
        const char* nome;
        Andamento andamento;
        bool nla;
        std::string freerdp;
        std::string esperado;
    };
    const std::string transporte = "The connection transport layer failed. (ERRCONNECT_CONNECT_TRANSPORT_FAILED)";
    const std::vector<Caso> casos = {
        {"TCP aberto e fechado", {.bytes_recebidos = 1}, true, transporte, "sonda"},
        {"nada recebido", {}, false, "", "sonda"},
        {"fechou depois do X.224", {.bytes_x224 = 43, .bytes_recebidos = 44}, true, "", "sonda"},
        {"cliente sem a seguranca exigida",
         {.bytes_x224 = 43, .bytes_recebidos = 44, .negociacao_recusada = true}, true, "", "aperto_de_mao"},
        {"TLS tentado e recusado", {.bytes_x224 = 19, .bytes_recebidos = 124}, false, "", "aperto_de_mao"},
        {"senha NLA errada", {.bytes_x224 = 43, .bytes_recebidos = 1004, .hash_ntlm = true}, true, "", "senha"},
        {"usuario NLA errado com erro do FreeRDP", {.bytes_x224 = 43, .bytes_recebidos = 900, .hash_ntlm = true},
         true, transporte, "senha"},
        {"login TLS recusado",
         {.bytes_x224 = 19, .bytes_recebidos = 2000, .licenca = true, .credencial_recusada = true}, false, "",
         "senha"},
        {"caiu depois do login, antes da tela",
         {.bytes_x224 = 19, .bytes_recebidos = 3000, .licenca = true, .fim_do_cliente = true}, false, transporte,
         "aperto_de_mao"},
        {"hash pedido fora do NLA nao conta", {.bytes_x224 = 19, .bytes_recebidos = 500, .hash_ntlm = true}, false,
         transporte, "aperto_de_mao"},
        {"senha NLA certa e o cliente saiu",
         {.bytes_x224 = 43, .bytes_recebidos = 1500, .hash_ntlm = true, .fim_do_cliente = true, .login_aceito = true},
         true, "", "aperto_de_mao"},
        {"TLS recusado pela versao",
         {.bytes_x224 = 19, .bytes_recebidos = 300, .tls_comecou = true, .motivo_tls = "unsupported protocol"}, true,
         "", "aperto_de_mao"},
        {"TLS largado pelo cliente no meio",
         {.bytes_x224 = 19, .bytes_recebidos = 300, .tls_comecou = true, .motivo_tls = "unexpected eof while reading"},
         false, "", "aperto_de_mao"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const Vazio d = desfecho_da_falha(c.andamento, c.nla, c.freerdp);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(classificar(d), c.esperado) << d.erro().texto();
        if (!c.freerdp.empty() && c.esperado == "aperto_de_mao") {
            EXPECT_NE(d.erro().texto().find(c.freerdp), std::string::npos) << d.erro().texto();
        }
    }
}

TEST(DesfechoRdp, DepoisDaTelaOClienteQueFechaTerminaBemEOutraQuedaEErro) {
    Andamento a{.bytes_x224 = 43, .bytes_recebidos = 5000, .hash_ntlm = true, .licenca = true, .ativado = true};
    a.fim_do_cliente = true;
    EXPECT_TRUE(desfecho_da_falha(a, true, "The connection transport layer failed.").ok());
    a.fim_do_cliente = false;
    const Vazio queda = desfecho_da_falha(a, true, "The connection transport layer failed.");
    ASSERT_FALSE(queda.ok());
    EXPECT_EQ(queda.erro().texto(), "conexao RDP caiu: The connection transport layer failed.");
}

// Before the screen: what the detail says of a TLS refusal and of a client that left after
// its NLA login.
TEST(DesfechoRdp, DetalheDoTlsEDoLoginAceito) {
    struct Caso {
        const char* nome;
        Andamento andamento;
        std::string detalhe;
    };
    const std::vector<Caso> casos = {
        {"versao antiga", {.bytes_x224 = 19, .bytes_recebidos = 300, .tls_comecou = true, .motivo_tls = "unsupported protocol"},
         "aperto de mao TLS falhou: unsupported protocol"},
        {"sem suite em comum", {.bytes_x224 = 19, .bytes_recebidos = 300, .tls_comecou = true, .motivo_tls = "no shared cipher"},
         "aperto de mao TLS falhou: no shared cipher"},
        {"o OpenSSL nao diz", {.bytes_x224 = 19, .bytes_recebidos = 300, .tls_comecou = true},
         "aperto de mao TLS falhou: conexao encerrada"},
        {"fim no meio", {.bytes_x224 = 19, .bytes_recebidos = 300, .tls_comecou = true, .motivo_tls = "unexpected eof while reading"},
         "aperto de mao TLS falhou: o cliente fechou a conexao no meio dele"},
        {"TLS concluido nao e do TLS",
         {.bytes_x224 = 19, .bytes_recebidos = 3000, .tls_comecou = true, .tls_concluido = true},
         "aperto de mao RDP: conexao encerrada"},
        {"senha NLA aceita", {.bytes_x224 = 43, .bytes_recebidos = 1500, .hash_ntlm = true, .login_aceito = true},
         "aperto de mao RDP: " + std::string(TEXTO_SAIU_APOS_LOGIN)},
        {"senha NLA recusada", {.bytes_x224 = 43, .bytes_recebidos = 1500, .hash_ntlm = true},
         std::string(TEXTO_NTLM)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const Vazio d = desfecho_da_falha(c.andamento, true, "");
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(detalhe_erro(d.erro()), c.detalhe);
    }
}

// After the screen: only a FIN from the client with no error is its orderly leave.
TEST(DesfechoRdp, FimDaConexaoAtivaPeloQueOSocketDisse) {
    const std::string transporte = "The connection transport layer failed. (ERRCONNECT_CONNECT_TRANSPORT_FAILED)";
    struct Caso {
        const char* nome;
        Andamento andamento;
        std::string detalhe;  // empty: success
    };
    const Andamento ativa{.bytes_x224 = 43, .bytes_recebidos = 5000, .hash_ntlm = true, .licenca = true, .ativado = true};
    auto com = [&](auto mudar) {
        Andamento a = ativa;
        mudar(a);
        return a;
    };
    const std::vector<Caso> casos = {
        {"saiu em ordem", com([](Andamento& a) { a.fim_do_cliente = true; }), ""},
        {"reiniciada pelo cliente", com([](Andamento& a) { a.interrompido = true, a.erro_socket = ECONNRESET; }),
         "conexao RDP caiu: conexao reiniciada pelo outro lado (" + texto_do_sistema(ECONNRESET) + ")"},
        {"abortada do lado do agente", com([](Andamento& a) { a.interrompido = true, a.erro_socket = ECONNABORTED; }),
         "conexao RDP caiu: conexao abortada do lado do agente (" + texto_do_sistema(ECONNABORTED) + ")"},
        {"reset depois do fim lido como fim", com([](Andamento& a) {
             a.fim_do_cliente = true, a.interrompido = true;
         }),
         "conexao RDP caiu: conexao interrompida (reiniciada pelo outro lado ou abortada neste)"},
        {"fim com erro no socket", com([](Andamento& a) { a.fim_do_cliente = true, a.erro_socket = ETIMEDOUT; }),
         "conexao RDP caiu: o cliente parou de responder (" + texto_do_sistema(ETIMEDOUT) + ")"},
        {"fechada deste lado", com([](Andamento& a) { a.fechado_aqui = true; }),
         "conexao RDP caiu: conexao fechada do lado do agente"},
        {"erro do protocolo", ativa, "conexao RDP caiu: " + transporte},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const Vazio d = desfecho_da_falha(c.andamento, true, transporte);
        if (c.detalhe.empty()) {
            EXPECT_TRUE(d.ok()) << d.erro().texto();
        } else {
            ASSERT_FALSE(d.ok());
            EXPECT_EQ(detalhe_erro(d.erro()), c.detalhe);
        }
    }
}

TEST(DesfechoRdp, TextoDoErroDoFreerdp) {
    EXPECT_EQ(texto_erro_freerdp(0, "Success.", "ERRBASE_SUCCESS"), "");
    EXPECT_EQ(texto_erro_freerdp(0x2000D, "The connection transport layer failed.", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
              "The connection transport layer failed. (ERRCONNECT_CONNECT_TRANSPORT_FAILED)");
    EXPECT_EQ(texto_erro_freerdp(5, nullptr, nullptr), "erro do FreeRDP");
}

TEST(DesfechoRdp, TamanhoDoTpkt) {
    const std::vector<uint8_t> x224{3, 0, 0, 0x13};
    EXPECT_EQ(tamanho_tpkt(x224), 19u);
    const std::vector<uint8_t> longo{3, 0, 0x01, 0x2B};
    EXPECT_EQ(tamanho_tpkt(longo), 299u);
    EXPECT_FALSE(tamanho_tpkt(std::vector<uint8_t>{3, 0, 0}));
    // A TLS record or fast-path bytes are no TPKT.
    EXPECT_FALSE(tamanho_tpkt(std::vector<uint8_t>{0x16, 3, 1, 0}));
}

TEST(LoginRdp, UsuarioIgualSemDiferencaDeCaixaAscii) {
    EXPECT_TRUE(mesmo_usuario("ZARVO", "zarvo"));
    EXPECT_TRUE(mesmo_usuario("zArVo", "zarvo"));
    EXPECT_FALSE(mesmo_usuario("zarvo ", "zarvo"));
    EXPECT_FALSE(mesmo_usuario("zarv", "zarvo"));
    EXPECT_FALSE(mesmo_usuario("", "zarvo"));
    // Only A to Z fold: other bytes must match exactly.
    EXPECT_FALSE(mesmo_usuario("J\xC3\x83O", "j\xC3\xA3o"));
    EXPECT_TRUE(mesmo_usuario("J\xC3\xA3O", "j\xC3\xA3o"));
}

TEST(LoginRdp, Utf16IdaEVolta) {
    EXPECT_EQ(para_utf16("zarvo"), u"zarvo");
    EXPECT_EQ(para_utf16("a\xC3\xA7\xC3\xA3o"), u"a\u00E7\u00E3o");
    EXPECT_EQ(para_utf16("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(para_utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(para_utf16("\xE2\x82"), u"\uFFFD\uFFFD");  // cut short
    EXPECT_EQ(para_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(para_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate
    EXPECT_EQ(para_utf16("\xF5\x80\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF

    const std::u16string s = u"S\u00E3o \U0001F600!";
    EXPECT_EQ(de_utf16(reinterpret_cast<const uint16_t*>(s.data()), s.size()), "S\xC3\xA3o \xF0\x9F\x98\x80!");
    const uint16_t solto[] = {'a', 0xD800, 'b'};
    EXPECT_EQ(de_utf16(solto, 3), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(de_utf16(nullptr, 4), "");
}

SEC_WINNT_AUTH_IDENTITY identidade(std::u16string& usuario, std::u16string& dominio) {
    SEC_WINNT_AUTH_IDENTITY id{};
    id.User = reinterpret_cast<UINT16*>(usuario.data());
    id.UserLength = static_cast<UINT32>(usuario.size());
    id.Domain = dominio.empty() ? nullptr : reinterpret_cast<UINT16*>(dominio.data());
    id.DomainLength = static_cast<UINT32>(dominio.size());
    id.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    return id;
}

TEST(CredencialFreerdp, HashNtlmDoValorDeReferenciaEOutroUsuarioRecusado) {
    Seguranca s;
    s.login.usuario = "user";
    s.login.senha = "Password";
    // NTOWFv2("Password", "User", "Domain") of the worked example in the NTLM protocol documents (MS-NLMP).
    const std::vector<uint8_t> referencia{0x0c, 0x86, 0x8a, 0x40, 0x3b, 0xfd, 0x7a, 0x93,
                                          0xa3, 0x00, 0x1e, 0xf2, 0x2e, 0xf0, 0x2e, 0x3f};
    std::u16string usuario = u"User", dominio = u"Domain";
    const auto id = identidade(usuario, dominio);
    std::vector<uint8_t> hash(16, 0);
    ASSERT_TRUE(hash_ntlm(s, &id, hash.data()));
    EXPECT_EQ(hash, referencia);

    std::u16string outro = u"Users";
    const auto id_outro = identidade(outro, dominio);
    std::vector<uint8_t> nada(16, 0);
    EXPECT_FALSE(hash_ntlm(s, &id_outro, nada.data()));
    EXPECT_EQ(nada, std::vector<uint8_t>(16, 0));
}

TEST(CredencialFreerdp, SenhasClarasDoPeerSaoSobrescritas) {
    std::unique_ptr<rdpSettings, decltype(&freerdp_settings_free)> st(freerdp_settings_new(FREERDP_SETTINGS_SERVER_MODE),
                                                                      freerdp_settings_free);
    ASSERT_TRUE(st);
    ASSERT_TRUE(freerdp_settings_set_string(st.get(), FreeRDP_Password, "segredo"));
    ASSERT_TRUE(freerdp_settings_set_string(st.get(), FreeRDP_PasswordHash, "0123abcd"));
    const char* senha = freerdp_settings_get_string(st.get(), FreeRDP_Password);
    const char* hash = freerdp_settings_get_string(st.get(), FreeRDP_PasswordHash);
    std::u16string da_identidade = u"segredo";
    freerdp_peer peer{};
    peer.settings = st.get();
    peer.identity.Password = reinterpret_cast<UINT16*>(da_identidade.data());
    peer.identity.PasswordLength = static_cast<UINT32>(da_identidade.size());

    apagar_senhas(&peer);
    EXPECT_EQ(std::string(senha, 7), std::string(7, '\0'));
    EXPECT_EQ(std::string(hash, 8), std::string(8, '\0'));
    EXPECT_EQ(da_identidade, std::u16string(7, u'\0'));
}

// The copy FreeRDP makes after an NLA login is winpr's own allocation: freed and emptied
// (a leak checker sees it).
TEST(CredencialFreerdp, IdentidadeCopiadaPeloFreerdpELiberada) {
    SEC_WINNT_AUTH_IDENTITY origem{};
    ASSERT_GE(sspi_SetAuthIdentity(&origem, "zarvo", "DOM", "segredo"), 0);
    freerdp_peer peer{};
    ASSERT_GE(sspi_CopyAuthIdentity(&peer.identity, &origem), 0);
    ASSERT_NE(peer.identity.Password, nullptr);
    liberar_identidade(&peer);
    EXPECT_EQ(peer.identity.User, nullptr);
    EXPECT_EQ(peer.identity.Domain, nullptr);
    EXPECT_EQ(peer.identity.Password, nullptr);
    EXPECT_EQ(peer.identity.PasswordLength, 0u);
    freerdp_peer vazio{};
    liberar_identidade(&vazio);  // nothing copied: nothing to free
    liberar_identidade(nullptr);
    free(origem.User);
    free(origem.Domain);
    free(origem.Password);
}

struct Par {
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave{nullptr, EVP_PKEY_free};
};

Par ler_pem(const Seguranca& s) {
    Par p;
    BIO* b = BIO_new_mem_buf(s.certificado_pem.data(), static_cast<int>(s.certificado_pem.size()));
    p.cert.reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    b = BIO_new_mem_buf(s.chave_pem.data(), static_cast<int>(s.chave_pem.size()));
    p.chave.reset(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    return p;
}

dados::Identidade gerar(const teste::PastaTemporaria& pasta) {
    auto r = dados::Identidade::carregar_ou_gerar(pasta.caminho(), "teste");
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->identidade : dados::Identidade{};
}

TEST(PrepararRdp, IdentidadeViraParPemConferidoELoginEmMemoria) {
    teste::PastaTemporaria pasta;
    const auto id = gerar(pasta);
    const dados::Acesso acesso{"zarvo", "Senha23", "2025-01-31T14:05:09-03:00"};
    auto r = preparar(id, acesso, false);
    ASSERT_TRUE(r.ok()) << r.erro().texto();
    const Seguranca& s = **r;
    EXPECT_EQ(s.certificado_pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(s.chave_pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    const Par p = ler_pem(s);
    ASSERT_TRUE(p.cert && p.chave);
    EXPECT_EQ(X509_check_private_key(p.cert.get(), p.chave.get()), 1);
    unsigned char* der = nullptr;
    const int n = i2d_X509(p.cert.get(), &der);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(der), n), id.certificado);
    OPENSSL_free(der);
    EXPECT_FALSE(s.nla);
    EXPECT_TRUE(s.login.validar("ZARVO", "Senha23", ""));
    EXPECT_FALSE(s.login.validar("zarvo", "senha23", ""));
    EXPECT_EQ(s.login.usuario, "zarvo");
}

TEST(PrepararRdp, ParTrocadoOuDerInvalidoRecusados) {
    teste::PastaTemporaria a, b;
    const auto id_a = gerar(a), id_b = gerar(b);
    const dados::Acesso acesso{"zarvo", "Senha23", ""};
    struct Caso {
        const char* nome;
        dados::Identidade id;
    };
    dados::Identidade trocada = id_a;
    trocada.chave = id_b.chave;
    dados::Identidade cert_ruim = id_a;
    cert_ruim.certificado = "nao e DER";
    dados::Identidade chave_ruim = id_a;
    chave_ruim.chave.resize(chave_ruim.chave.size() / 2);
    for (const auto& c : {Caso{"chave de outro certificado", trocada}, Caso{"certificado ilegivel", cert_ruim},
                          Caso{"chave cortada", chave_ruim}}) {
        SCOPED_TRACE(c.nome);
        auto r = preparar(c.id, acesso, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erro().cadeia().front(), "certificado/chave invalidos") << r.erro().texto();
        EXPECT_EQ(r.erro().texto().find("Senha23"), std::string::npos);
    }
}

}  // namespace
}  // namespace zarvo::servidor::rdp
