/*
 * Tests Identidade::carregar_ou_gerar, which loads an RSA key (chave.pk8) and a self-signed DER
 * certificate (certificado.der) from a folder or makes a new pair, and writes the certificate's
 * SHA-256 to certificado.sha256. The helpers wrap OpenSSL objects in unique_ptr with their own
 * free functions. conferir_certificado decodes the certificate and checks its names, validity,
 * key, serial, signature and extension against fixed values. The cases cover reusing an existing
 * pair, regenerating when a file is missing or the pair does not match, the accepted key
 * encodings, private file modes, and how read and write failures are reported.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "dados_identidade.hpp"
#include "diario.hpp"
#include "texto.hpp"

using zarvo::dados::Identidade;
using zarvo::teste::PastaTemporaria;

namespace {

// Deleters that free each OpenSSL object with its own function when the unique_ptr goes.
struct LiberaX509 {
    void operator()(X509* p) const { X509_free(p); }
};
struct LiberaChave {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberaNomes {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
struct LiberaPkcs8 {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct LiberaBn {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using X509Ptr = std::unique_ptr<X509, LiberaX509>;
using ChavePtr = std::unique_ptr<EVP_PKEY, LiberaChave>;

// Parses DER into an X509 and returns null unless d2i_X509 consumed every byte, so trailing data
// counts as a failure.
X509Ptr decodificar(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
    return x;
}

// Copies the raw bytes of an ASN.1 string, which need not be NUL-terminated or text.
std::string texto_asn1(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Permission bits, or 0 if stat fails.
mode_t modo_de(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The current year in the local zone, from which the expected validity years are computed.
int ano_local() {
    const std::time_t agora = std::time(nullptr);
    std::tm t{};
    localtime_r(&agora, &t);
    return t.tm_year + 1900;
}

// Checks one validity time: its ASN.1 type and that it is 1 January of `ano` at 00:00:00 UTC.
void conferir_hora(const ASN1_TIME* t, int ano, const char* qual) {
    // Years 1950 through 2049 must be encoded as UTCTime and all others as GeneralizedTime; for
    // example, a notAfter in 2036 is UTCTime and one in 2050 is GeneralizedTime.
    EXPECT_EQ(ASN1_STRING_type(t), ano >= 1950 && ano <= 2049 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME) << qual;
    std::tm tm{};
    ASSERT_EQ(ASN1_TIME_to_tm(t, &tm), 1) << qual;
    EXPECT_EQ(tm.tm_year + 1900, ano) << qual;
    EXPECT_EQ(tm.tm_mon, 0) << qual;
    EXPECT_EQ(tm.tm_mday, 1) << qual;
    EXPECT_EQ(tm.tm_hour, 0) << qual;
    EXPECT_EQ(tm.tm_min, 0) << qual;
    EXPECT_EQ(tm.tm_sec, 0) << qual;
}

// Every field of the certificate that the identity fixes, read back with OpenSSL.
void conferir_certificado(const Identidade& id, const std::string& nome_pc) {
    X509Ptr x = decodificar(id.certificado);
    ASSERT_TRUE(x) << "DER ilegivel";
    // X509_get_version counts from zero, and X509_VERSION_3 is the value for a v3 certificate.
    EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_3);

    // Subject and issuer: exactly commonName then organizationName, each its own RDN, UTF8String.
    for (const X509_NAME* nome : {X509_get_subject_name(x.get()), X509_get_issuer_name(x.get())}) {
        ASSERT_EQ(X509_NAME_entry_count(nome), 2);
        const X509_NAME_ENTRY* cn = X509_NAME_get_entry(nome, 0);
        const X509_NAME_ENTRY* o = X509_NAME_get_entry(nome, 1);
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(cn)), NID_commonName);
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(o)), NID_organizationName);
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(cn)), V_ASN1_UTF8STRING);
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(o)), V_ASN1_UTF8STRING);
        EXPECT_EQ(texto_asn1(X509_NAME_ENTRY_get_data(cn)), nome_pc);
        EXPECT_EQ(texto_asn1(X509_NAME_ENTRY_get_data(o)), "Zarvo (Faldrin)");
        // Different set numbers mean each attribute sits in its own RDN instead of both sharing
        // one.
        EXPECT_NE(X509_NAME_ENTRY_set(cn), X509_NAME_ENTRY_set(o));
    }

    const int ano = ano_local();
    // Run in 2025, this expects notBefore on 2024-01-01 and notAfter on 2035-01-01.
    conferir_hora(X509_get0_notBefore(x.get()), ano - 1, "notBefore");
    conferir_hora(X509_get0_notAfter(x.get()), ano + 10, "notAfter");

    // Key: RSA 2048 as rsaEncryption with NULL parameters; the raw key is the bit string.
    EVP_PKEY* publica = X509_get0_pubkey(x.get());
    ASSERT_NE(publica, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(publica), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(publica), 2048);
    X509_ALGOR* alg_chave = nullptr;
    // Fetches the public key's algorithm identifier, whose parameter must be present as an ASN.1
    // NULL.
    ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg_chave, X509_get_X509_PUBKEY(x.get())), 1);
    const ASN1_OBJECT* oid = nullptr;
    int tipo_param = -1;
    X509_ALGOR_get0(&oid, &tipo_param, nullptr, alg_chave);
    EXPECT_EQ(OBJ_obj2nid(oid), NID_rsaEncryption);
    EXPECT_EQ(tipo_param, V_ASN1_NULL);
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x.get());
    // chave_publica holds only the subjectPublicKey bits, without the algorithm wrapper.
    EXPECT_EQ(id.chave_publica, texto_asn1(bits));

    // Serial: the first 20 bytes of SHA-256 of the raw key with the top bit cleared, positive.
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.chave_publica.data()), id.chave_publica.size(), d);
    // Clearing the top bit keeps the 20-byte serial positive, so its DER INTEGER needs no leading
    // zero byte and stays within 20 octets.
    d[0] &= 0x7f;
    // BN_bin2bn reads the 20 bytes as a big-endian unsigned number.
    std::unique_ptr<BIGNUM, LiberaBn> esperado(BN_bin2bn(d, 20, nullptr));
    std::unique_ptr<BIGNUM, LiberaBn> serie(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr));
    ASSERT_TRUE(esperado && serie);
    EXPECT_EQ(BN_cmp(esperado.get(), serie.get()), 0);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_serialNumber(x.get())), V_ASN1_INTEGER);

    // Signature: sha256WithRSAEncryption with NULL parameters, in both places, and valid.
    EXPECT_EQ(X509_get_signature_nid(x.get()), NID_sha256WithRSAEncryption);
    const X509_ALGOR* alg_assinatura = nullptr;
    // X509_get0_signature gives the outer signature algorithm; the signature bits themselves are
    // not requested.
    X509_get0_signature(nullptr, &alg_assinatura, x.get());
    // The algorithm inside the signed part and the one beside the signature must both be
    // sha256WithRSAEncryption with NULL parameters.
    for (const X509_ALGOR* alg : {alg_assinatura, X509_get0_tbs_sigalg(x.get())}) {
        const ASN1_OBJECT* o = nullptr;
        int t = -1;
        X509_ALGOR_get0(&o, &t, nullptr, alg);
        EXPECT_EQ(OBJ_obj2nid(o), NID_sha256WithRSAEncryption);
        EXPECT_EQ(t, V_ASN1_NULL);
    }
    // Self-signed: the certificate verifies with its own public key.
    EXPECT_EQ(X509_verify(x.get(), publica), 1);

    // Exactly one extension: the subject alternative name, not critical.
    ASSERT_EQ(X509_get_ext_count(x.get()), 1);
    X509_EXTENSION* ext = X509_get_ext(x.get(), 0);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_subject_alt_name);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), 0);
    std::unique_ptr<GENERAL_NAMES, LiberaNomes> nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr)));
    ASSERT_TRUE(nomes);
    ASSERT_EQ(sk_GENERAL_NAME_num(nomes.get()), 1);
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(nomes.get(), 0);
    unsigned char ip[16];
    // The SAN entry follows the form of nome_pc. IPv4 text gives a 4-byte iPAddress, IPv6 text a
    // 16-byte one, and anything else a dNSName in IA5String.
    if (::inet_pton(AF_INET, nome_pc.c_str(), ip) == 1) {
        ASSERT_EQ(gn->type, GEN_IPADD);
        EXPECT_EQ(texto_asn1(gn->d.iPAddress), std::string(reinterpret_cast<char*>(ip), 4));
    } else if (::inet_pton(AF_INET6, nome_pc.c_str(), ip) == 1) {
        ASSERT_EQ(gn->type, GEN_IPADD);
        EXPECT_EQ(texto_asn1(gn->d.iPAddress), std::string(reinterpret_cast<char*>(ip), 16));
    } else {
        ASSERT_EQ(gn->type, GEN_DNS);
        EXPECT_EQ(ASN1_STRING_type(gn->d.dNSName), V_ASN1_IA5STRING);
        EXPECT_EQ(texto_asn1(gn->d.dNSName), nome_pc);
    }

    // The key: unencrypted PKCS#8, the whole file, matching the certificate.
    const auto* p = reinterpret_cast<const unsigned char*>(id.chave.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, LiberaPkcs8> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(id.chave.size())));
    ASSERT_TRUE(info);
    // The whole key file must be one PKCS#8 structure with nothing after it.
    EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(id.chave.data()) + id.chave.size());
    ChavePtr privada(EVP_PKCS82PKEY(info.get()));
    ASSERT_TRUE(privada);
    // EVP_PKEY_eq returns 1 when the private key and the certificate's key form a pair.
    EXPECT_EQ(EVP_PKEY_eq(privada.get(), publica), 1);
}

// Generates into an empty folder and reports a failure without aborting the caller, returning an
// empty Identidade in that case. It expects gerado to be set, since nothing existed before.
Identidade gerar_em(const PastaTemporaria& pasta, const std::string& nome_pc) {
    auto r = Identidade::carregar_ou_gerar(pasta.caminho(), nome_pc);
    if (!r) ADD_FAILURE() << r.erro().texto();
    if (!r) return {};
    EXPECT_TRUE(r->gerado);
    return r->identidade;
}

// A private key in another DER form than the generated one.
std::string der_tradicional(EVP_PKEY* chave) {
    // i2d_PrivateKey writes the type's own form, PKCS#1 for RSA and SEC1 for EC, and PKCS#8 for
    // X25519, which has no such form. If n is not positive the result is empty.
    unsigned char* saida = nullptr;
    const int n = i2d_PrivateKey(chave, &saida);
    std::string s(reinterpret_cast<char*>(saida), static_cast<std::size_t>(n > 0 ? n : 0));
    OPENSSL_free(saida);
    return s;
}

}  // namespace

TEST(Hex, DoisDigitosMinusculosPorByte) {
    // Each byte becomes two lowercase hex digits, so n bytes give 2n characters; the five bytes of
    // "zarvo" give 10.
    EXPECT_EQ(zarvo::dados::hex(""), "");
    EXPECT_EQ(zarvo::dados::hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(zarvo::dados::hex("zarvo"), "7a6172766f");
}

TEST(Identidade, CertificadoComCadaCampoFixado) {
    // A host name, IPv4 and IPv6 literals, and the empty name each take a different SAN branch;
    // the empty name falls to the dNSName branch with an empty value.
    for (const std::string nome : {"pc-da-ana", "192.168.0.10", "fe80::1", ""}) {
        SCOPED_TRACE("nome_pc=" + nome);
        PastaTemporaria pasta;
        const Identidade id = gerar_em(pasta, nome);
        conferir_certificado(id, nome);
        // The files on disk hold the same bytes as the returned identity.
        EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.der"), id.certificado);
        EXPECT_EQ(zarvo::teste::ler(pasta / "chave.pk8"), id.chave);
    }
}

TEST(Identidade, ImpressoesIguaisAsDoOpenssl) {
    PastaTemporaria pasta;
    const Identidade id = gerar_em(pasta, "zarvo-pc");
    // The openssl command line computes the fingerprint independently of the code under test.
    const auto r = zarvo::teste::executar({"openssl", "x509", "-inform", "DER", "-in", (pasta / "certificado.der").string(),
                                           "-noout", "-fingerprint", "-sha256"});
    ASSERT_EQ(r.status, 0);
    // "sha256 Fingerprint=AB:CD:...\n"
    const auto igual = r.saida.find('=');
    ASSERT_NE(igual, std::string::npos) << r.saida;
    std::string pares = r.saida.substr(igual + 1);
    while (!pares.empty() && (pares.back() == '\n' || pares.back() == '\r')) pares.pop_back();
    std::transform(pares.begin(), pares.end(), pares.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string sem_dois_pontos = pares;
    std::erase(sem_dois_pontos, ':');

    // sha256_freerdp is lowercase pairs joined by colons: 32 pairs of 2 digits plus 31 colons make
    // 95 characters. sha256 is the same 64 digits without the colons.
    EXPECT_EQ(id.sha256_freerdp(), pares);
    EXPECT_EQ(id.sha256(), sem_dois_pontos);
    EXPECT_EQ(id.sha256().size(), 64u);
    EXPECT_EQ(id.sha256_freerdp().size(), 95u);
    const std::string freerdp = id.sha256_freerdp();
    EXPECT_EQ(std::count(freerdp.begin(), freerdp.end(), ':'), 31);
    // The fingerprint file holds the plain hex form followed by one newline.
    EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.sha256"), id.sha256() + "\n");
}

TEST(Identidade, CarregaOMesmoParEReescreveAImpressao) {
    PastaTemporaria pasta;
    const Identidade gerada = gerar_em(pasta, "pc");
    // With the fingerprint file gone, loading rewrites it. A different nome_pc does not cause a
    // new certificate while the stored pair loads.
    std::filesystem::remove(pasta / "certificado.sha256");
    auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "outro-nome");
    ASSERT_TRUE(r) << r.erro().texto();
    EXPECT_FALSE(r->gerado);
    EXPECT_EQ(r->identidade.certificado, gerada.certificado);
    EXPECT_EQ(r->identidade.chave, gerada.chave);
    EXPECT_EQ(r->identidade.chave_publica, gerada.chave_publica);
    EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.sha256"), gerada.sha256() + "\n");
}

TEST(Identidade, ArquivoFaltandoGeraParNovo) {
    // Losing either file replaces both, not just the missing one.
    for (const char* falta : {"chave.pk8", "certificado.der"}) {
        SCOPED_TRACE(falta);
        PastaTemporaria pasta;
        const Identidade antiga = gerar_em(pasta, "pc");
        std::filesystem::remove(pasta / falta);
        const Identidade nova = gerar_em(pasta, "pc");
        EXPECT_NE(nova.certificado, antiga.certificado);
        EXPECT_NE(nova.chave, antiga.chave);
        EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.der"), nova.certificado);
        EXPECT_EQ(zarvo::teste::ler(pasta / "chave.pk8"), nova.chave);
        EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.sha256"), nova.sha256() + "\n");
    }
}

TEST(Identidade, ChavePrivadaMesmoReusandoUmTemporarioAberto) {
    PastaTemporaria pasta;
    zarvo::teste::escrever(pasta / "chave.tmp", "sobra");
    // The stale temporary is readable by others, yet the key file must still end at 0600 and the
    // temporary must be removed.
    ASSERT_EQ(::chmod((pasta / "chave.tmp").c_str(), 0644), 0);
    gerar_em(pasta, "pc");
    EXPECT_EQ(modo_de(pasta / "chave.pk8"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(pasta / "chave.tmp"));
}

TEST(Identidade, NomeNaoAsciiNaoGeraNada) {
    PastaTemporaria pasta;
    // The name ends in two UTF-8 bytes for a non-ASCII letter, and it is refused before any key is
    // made.
    auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "computador-jos\xc3\xa9");
    ASSERT_FALSE(r);
    // Nothing but the empty file whose flock serialises generations.
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta.caminho())) nomes.push_back(e.path().filename());
    EXPECT_EQ(nomes, std::vector<std::string>{"identidade.lock"});
    EXPECT_EQ(std::filesystem::file_size(pasta / "identidade.lock"), 0u);
}

TEST(Identidade, FormasDeChaveAceitasERecusadas) {
    PastaTemporaria base;
    const Identidade id = gerar_em(base, "pc");
    // Fresh keys of three types, to be encoded in forms other than the generated PKCS#8.
    ChavePtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    ChavePtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ChavePtr x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    ASSERT_TRUE(rsa && ec && x25519);
    struct Caso {
        const char* nome;
        std::string chave;
        bool aceita;
    };
    // RSA and EC keys in their traditional DER forms are accepted as they are. Arbitrary bytes,
    // empty data, PKCS#8 with a trailing byte and an X25519 key are refused.
    const std::vector<Caso> casos = {
        {"PKCS#1 RSA", der_tradicional(rsa.get()), true},
        {"SEC1 EC", der_tradicional(ec.get()), true},
        {"bytes quaisquer", "isto nao e uma chave", false},
        {"vazia", "", false},
        {"PKCS#8 com sobra", id.chave + "x", false},
        {"PKCS#8 de outro tipo", der_tradicional(x25519.get()), false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaTemporaria pasta;
        // A certificate that does not parse is not compared with the key, so each key form
        // is judged alone.
        zarvo::teste::escrever(pasta / "certificado.der", "");
        zarvo::teste::escrever(pasta / "chave.pk8", c.chave);
        auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
        if (c.aceita) {
            ASSERT_TRUE(r) << r.erro().texto();
            EXPECT_FALSE(r->gerado);
            EXPECT_EQ(r->identidade.chave, c.chave);
            // chave_publica is filled from the key, since the empty certificate cannot supply it.
            EXPECT_FALSE(r->identidade.chave_publica.empty());
        } else {
            ASSERT_FALSE(r);
            // A refused key is reported under "chave.pk8 invalida" with at least one cause beneath
            // it, and the key file keeps its bytes.
            EXPECT_EQ(r.erro().cadeia().front(), "chave.pk8 invalida");
            EXPECT_GE(r.erro().cadeia().size(), 2u);
        }
        // Nothing was generated over the files found.
        EXPECT_EQ(zarvo::teste::ler(pasta / "chave.pk8"), c.chave);
    }
}

TEST(Identidade, CertificadoVazioCarregadoComoEsta) {
    PastaTemporaria base;
    const Identidade id = gerar_em(base, "pc");
    PastaTemporaria pasta;
    zarvo::teste::escrever(pasta / "certificado.der", "");
    zarvo::teste::escrever(pasta / "chave.pk8", id.chave);
    auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
    ASSERT_TRUE(r) << r.erro().texto();
    EXPECT_FALSE(r->gerado);
    EXPECT_EQ(r->identidade.certificado, "");
    // An empty certificate is kept as it is, and its fingerprint is still computed over those
    // bytes.
    EXPECT_EQ(r->identidade.sha256(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(r->identidade.chave_publica, id.chave_publica);
}

// Two programs that generated at once in an older version could leave a key beside another
// generation's certificate: such a pair is not an identity; a new one is made and logged.
TEST(Identidade, ParQueNaoCombinaEhFeitoDeNovo) {
    PastaTemporaria a;
    PastaTemporaria b;
    const Identidade ida = gerar_em(a, "pc");
    const Identidade idb = gerar_em(b, "pc");
    PastaTemporaria pasta;
    zarvo::teste::escrever(pasta / "certificado.der", ida.certificado);
    zarvo::teste::escrever(pasta / "chave.pk8", idb.chave);
    std::vector<std::string> avisos;
    // Records only Warn entries, as "target: message", while the load runs.
    zarvo::diario::definir_destino([&](zarvo::diario::Nivel nivel, std::string_view alvo, std::string_view mensagem,
                                       const zarvo::diario::Campos&) {
        if (nivel == zarvo::diario::Nivel::Warn) avisos.push_back(std::string(alvo) + ": " + std::string(mensagem));
    });
    auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
    // The destination is reset before any assertion can return early, so the lambda holding a
    // reference to the local vector does not outlive the test.
    zarvo::diario::definir_destino({});
    ASSERT_TRUE(r) << r.erro().texto();
    EXPECT_TRUE(r->gerado);
    EXPECT_NE(r->identidade.certificado, ida.certificado);
    EXPECT_NE(r->identidade.chave, idb.chave);
    EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.der"), r->identidade.certificado);
    EXPECT_EQ(zarvo::teste::ler(pasta / "chave.pk8"), r->identidade.chave);
    EXPECT_EQ(zarvo::teste::ler(pasta / "certificado.sha256"), r->identidade.sha256() + "\n");
    // The new pair passes the same full certificate check as a fresh generation.
    conferir_certificado(r->identidade, "pc");
    EXPECT_EQ(avisos, std::vector<std::string>{
                          "zarvo_agente::identidade: certificado.der nao pertence a chave.pk8; gerando um par novo"});
    // The pair now on disk loads as it is.
    auto de_novo = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
    ASSERT_TRUE(de_novo);
    EXPECT_FALSE(de_novo->gerado);
    EXPECT_EQ(de_novo->identidade.certificado, r->identidade.certificado);
}

TEST(Identidade, FalhasDeLeituraEGravacao) {
    PastaTemporaria base;
    const Identidade id = gerar_em(base, "pc");
    {
        // Both names exist, one cannot be read: the system error alone.
        PastaTemporaria pasta;
        zarvo::teste::escrever(pasta / "certificado.der", id.certificado);
        std::filesystem::create_directory(pasta / "chave.pk8");
        auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erro().texto(), "Is a directory");
    }
    {
        // certificado.sha256 cannot be written: no identity.
        PastaTemporaria pasta;
        zarvo::teste::escrever(pasta / "certificado.der", id.certificado);
        zarvo::teste::escrever(pasta / "chave.pk8", id.chave);
        // certificado.sha256 is written through certificado.tmp, so a directory at that name makes
        // the write fail.
        std::filesystem::create_directory(pasta / "certificado.tmp");
        auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erro().cadeia().front(), "gravando " + zarvo::texto::exibir(pasta / "certificado.tmp"));
    }
    {
        // Generating, the key is written first: a failed certificate write leaves it.
        PastaTemporaria pasta;
        std::filesystem::create_directory(pasta / "certificado.tmp");
        auto r = Identidade::carregar_ou_gerar(pasta.caminho(), "pc");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erro().cadeia().front(), "gravando " + zarvo::texto::exibir(pasta / "certificado.tmp"));
        EXPECT_TRUE(std::filesystem::exists(pasta / "chave.pk8"));
        EXPECT_FALSE(std::filesystem::exists(pasta / "certificado.der"));
    }
}
