// The byte rules of the credential check, the error detail and the classification of a
// connection that never asked for the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detalhe.hpp"
#include "validador.hpp"

namespace zarvo::servidor {
namespace {

struct CasoValidador {
    std::string usuario, senha;
    bool aceito;
};

TEST(Validador, UsuarioSemCasoSenhaExata) {
    const Validador v{"zarvo", "Ab3xYz9Q", "2025-01-31T14:05:09-03:00"};
    const std::vector<CasoValidador> casos = {
        {"zarvo", "Ab3xYz9Q", true},
        {"ZARVO", "Ab3xYz9Q", true},
        {"zArVo", "Ab3xYz9Q", true},
        {"zarvo", "ab3xyz9q", false},   // the password keeps its case
        {"zarvo", "Ab3xYz9", false},    // shorter
        {"zarvo", "Ab3xYz9QQ", false},  // longer
        {"zarvo", "Ab3xYz9R", false},   // last byte differs
        {"Bb3xYz9Q", "Ab3xYz9Q", false},
        {"zarv", "Ab3xYz9Q", false},
        {"zarvos", "Ab3xYz9Q", false},
        {"zarvo ", "Ab3xYz9Q", false},
        {"", "", false},
        {std::string("zarv\0", 5), "Ab3xYz9Q", false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(v.validar(c.usuario, c.senha, "QUALQUER"), c.aceito) << c.usuario << " / " << c.senha;
    }
}

TEST(Validador, SoLetrasAsciiIgnoramCaso) {
    // "@" (0x40) and "`" (0x60) differ by the case bit; so do 0xC9 and 0xE9 (É/é in Latin-1).
    const Validador v{"a@\xC9", "", ""};
    EXPECT_TRUE(v.validar("A@\xC9", "", ""));
    EXPECT_FALSE(v.validar("a`\xC9", "", ""));
    EXPECT_FALSE(v.validar("a@\xE9", "", ""));
    // Two empty passwords are equal; the domain is never looked at.
    EXPECT_TRUE(v.validar("a@\xC9", "", "outro-dominio"));
    EXPECT_FALSE(v.validar("a@\xC9", "x", ""));
}

struct CasoDetalhe {
    std::vector<std::string> cadeia;  // outermost first
    std::string esperado;
};

Erro erro_de(const std::vector<std::string>& cadeia) {
    Erro e(cadeia.back());
    for (auto i = cadeia.size() - 1; i-- > 0;) e = std::move(e).contexto(cadeia[i]);
    return e;
}

TEST(DetalheErro, SegmentosIniciaisComArrobaSaem) {
    const std::vector<CasoDetalhe> casos = {
        {{"sem colchetes"}, "sem colchetes"},
        {{"conexao", "[com.freerdp.core @ transport_read] early eof"}, "conexao: early eof"},
        // The next first segment is tested again.
        {{"[a @ b] [c @ d] resto"}, "resto"},
        // The first segment lacks the separator: everything stays, the later one too.
        {{"[sem separador] [c @ d] resto"}, "[sem separador] [c @ d] resto"},
        {{"[a@b] x"}, "[a@b] x"},
        // "]" must be followed by a blank.
        {{"[a @ b]x"}, "[a @ b]x"},
        {{"[a @ b] "}, ""},
        {{"[a @ b"}, "[a @ b"},
        // The separator must lie inside the segment, before its "] ".
        {{"[a] b @ c] d"}, "[a] b @ c] d"},
        {{"x [a @ b] y [z] w"}, "x y [z] w"},
    };
    for (const auto& c : casos) EXPECT_EQ(detalhe_erro(erro_de(c.cadeia)), c.esperado) << c.cadeia.back();
}

TEST(DetalheErro, CortaEmDuzentosCaracteres) {
    EXPECT_EQ(detalhe_erro(Erro(std::string(500, 'x'))), std::string(200, 'x'));
    EXPECT_EQ(detalhe_erro(Erro(std::string(200, 'x'))), std::string(200, 'x'));
    // Characters, not bytes: 199 ASCII then two-byte "ã" are 200 characters.
    const std::string acentos = std::string(199, 'a') + "\xC3\xA3" + "\xC3\xA3";
    EXPECT_EQ(detalhe_erro(Erro(acentos)), std::string(199, 'a') + "\xC3\xA3");
    // 300 three-byte characters: 200 of them, 600 bytes.
    std::string tres;
    for (int i = 0; i < 300; ++i) tres += "\xE2\x82\xAC";
    EXPECT_EQ(detalhe_erro(Erro(tres)).size(), 600u);
    // The cut comes after the removal of the prefixes.
    EXPECT_EQ(detalhe_erro(Erro("[t @ f] " + std::string(300, 'y'))), std::string(200, 'y'));
}

struct CasoClasse {
    std::string detalhe;
    bool sonda;
    std::string motivo;
};

TEST(Classificacao, SondaESenha) {
    const std::vector<CasoClasse> casos = {
        {"nao_concluiu", true, ""},
        {"transport: early eof", true, ""},
        {"BIO: unexpected eof while reading", true, ""},
        {"accept_begin falhou", true, ""},
        {"not enough bytes", true, ""},
        {"EARLY EOF", false, "aperto_de_mao"},  // case-sensitive
        {"CredSSP: autenticacao falhou", false, "senha"},
        {"credssp minusculo", false, "senha"},  // "redssp" matches either first letter
        {"CREDSSP", false, "aperto_de_mao"},
        {"NTLM: MIC verification failed", false, "senha"},
        {"ntlm", false, "aperto_de_mao"},
        {"invalid credential", false, "senha"},
        {"Credential rejected", false, "aperto_de_mao"},
        {"tls: handshake failed", false, "aperto_de_mao"},
        {"aperto de mao passou de 30 s", false, "aperto_de_mao"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(e_sonda(c.detalhe), c.sonda) << c.detalhe;
        if (!c.sonda) {
            EXPECT_EQ(motivo_recusa(c.detalhe), c.motivo) << c.detalhe;
        }
    }
}

}  // namespace
}  // namespace zarvo::servidor
