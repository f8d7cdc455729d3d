/*
 * Tests the access-credentials file. sortear_letras draws random characters from ALFABETO_SENHA,
 * and Acesso::gerar writes a new user, password and creation time to acesso.json through
 * acesso.tmp with mode 0600. Acesso::ler parses the file back, tells a missing file from a bad
 * one, and keeps the password out of every error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>

#include "apoio/pasta_temporaria.hpp"
#include "dados_acesso.hpp"
#include "texto.hpp"

using zarvo::dados::Acesso;
using zarvo::dados::ALFABETO_SENHA;
using zarvo::teste::PastaTemporaria;

namespace {

// Returns the permission bits of a path, or 0 when stat fails, so a missing file never matches
// 0600.
mode_t modo_de(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(SortearLetras, SoOAlfabetoEUniforme) {
    // 55 is the 62 ASCII letters and digits less the seven in the forbidden list checked below.
    EXPECT_EQ(ALFABETO_SENHA.size(), 55u);
    for (const char proibida : std::string("ilo0IO1")) {
        EXPECT_EQ(ALFABETO_SENHA.find(proibida), std::string_view::npos) << proibida;
    }
    // A request for zero characters yields an empty string, not an error.
    EXPECT_EQ(zarvo::dados::sortear_letras(0).valor(), "");

    // 55 * 2000 draws: every character appears, none far from its share. A biased draw
    // (modulo 256 without rejection) gives the first 36 characters 5/4 of the others'
    // weight, which this bound catches.
    const std::size_t n = 55 * 2000;
    auto texto = zarvo::dados::sortear_letras(n);
    ASSERT_TRUE(texto) << texto.erro().texto();
    ASSERT_EQ(texto->size(), n);
    std::map<char, std::size_t> contagem;
    for (const char c : *texto) {
        ASSERT_NE(ALFABETO_SENHA.find(c), std::string_view::npos) << c;
        ++contagem[c];
    }
    ASSERT_EQ(contagem.size(), 55u);
    std::size_t primeiros = 0;
    // Sums the counts of the first 36 characters of the alphabet, the group a biased draw would
    // favour.
    for (std::size_t i = 0; i < 36; ++i) primeiros += contagem[ALFABETO_SENHA[i]];
    const double parte = static_cast<double>(primeiros) / static_cast<double>(n);
    // Uniform: 36/55 = 0.6545 (sd 0.0014); biased: 0.7024.
    EXPECT_NEAR(parte, 36.0 / 55.0, 0.01);
    for (const auto& [c, k] : contagem) {
        // Each character expects 2000 hits; 1700 and 2300 lie fifteen percent on either side.
        EXPECT_GT(k, 1700u) << c;
        EXPECT_LT(k, 2300u) << c;
    }
}

TEST(AcessoGerar, CincoLinhasESenhaEmQuatroGrupos) {
    PastaTemporaria pasta;
    const std::regex forma_senha("[a-km-np-zA-HJ-NP-Z2-9]{5}(-[a-km-np-zA-HJ-NP-Z2-9]{5}){3}");
    const std::regex forma_hora(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    std::string anterior;
    for (int i = 0; i < 200; ++i) {
        auto a = Acesso::gerar(pasta.caminho());
        ASSERT_TRUE(a) << a.erro().texto();
        EXPECT_EQ(a->usuario, "zarvo");
        ASSERT_EQ(a->senha.size(), 23u);
        EXPECT_TRUE(std::regex_match(a->senha, forma_senha)) << a->senha;
        EXPECT_TRUE(std::regex_match(a->criado, forma_hora)) << a->criado;
        // Over 200 rounds, each password must differ from the one before, which catches a draw
        // that repeats.
        EXPECT_NE(a->senha, anterior);
        anterior = a->senha;
        // The layout is fixed: two-space indent, keys in the order usuario, senha, criado, and no
        // newline after the closing brace.
        const std::string esperado = "{\n  \"usuario\": \"zarvo\",\n  \"senha\": \"" + a->senha +
                                     "\",\n  \"criado\": \"" + a->criado + "\"\n}";
        ASSERT_EQ(zarvo::teste::ler(pasta / "acesso.json"), esperado);
        auto lido = Acesso::ler(pasta.caminho());
        // ler returns a Resultado holding an optional; here it is a success with a value, since
        // the file was just written.
        ASSERT_TRUE(lido && lido->has_value());
        EXPECT_EQ((*lido)->senha, a->senha);
        EXPECT_EQ((*lido)->criado, a->criado);
    }
}

TEST(AcessoGerar, ArquivoPrivadoMesmoReusandoUmTemporarioAberto) {
    PastaTemporaria pasta;
    // A temporary file left behind by someone else with a readable mode.
    zarvo::teste::escrever(pasta / "acesso.tmp", "sobra");
    // The stale file is writable by everyone, so a mode carried over from it would fail the 0600
    // check.
    ASSERT_EQ(::chmod((pasta / "acesso.tmp").c_str(), 0666), 0);
    ASSERT_TRUE(Acesso::gerar(pasta.caminho()));
    EXPECT_EQ(modo_de(pasta / "acesso.json"), 0600u);
    // The temporary name is gone once gerar succeeds, and a second gerar over the existing file
    // still leaves mode 0600.
    EXPECT_FALSE(std::filesystem::exists(pasta / "acesso.tmp"));
    ASSERT_TRUE(Acesso::gerar(pasta.caminho()));
    EXPECT_EQ(modo_de(pasta / "acesso.json"), 0600u);
}

TEST(AcessoGerar, FalhaDeGravacaoDevolveOErroDaGravacao) {
    PastaTemporaria pasta;
    // A directory at acesso.tmp makes the write fail, and the outermost context names that
    // temporary path.
    std::filesystem::create_directory(pasta / "acesso.tmp");
    auto a = Acesso::gerar(pasta.caminho());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.erro().cadeia().front(), "gravando " + zarvo::texto::exibir(pasta / "acesso.tmp"));
}

TEST(AcessoLer, SemArquivoSemRegistro) {
    PastaTemporaria pasta;
    auto r = Acesso::ler(pasta.caminho());
    ASSERT_TRUE(r);
    // A missing file is a success with no value rather than an error.
    EXPECT_FALSE(r->has_value());
    // A missing folder is the same not-found case.
    auto r2 = Acesso::ler(pasta / "nao" / "existe");
    ASSERT_TRUE(r2);
    EXPECT_FALSE(r2->has_value());
}

TEST(AcessoLer, FormasAceitas) {
    struct Caso {
        const char* nome;
        std::string texto;
        Acesso esperado;
    };
    const std::vector<Caso> casos = {
        {"objeto", R"({"usuario":"u","senha":"s","criado":"c"})", {"u", "s", "c"}},
        {"outra ordem", R"({"criado":"c","usuario":"u","senha":"s"})", {"u", "s", "c"}},
        {"membro extra ignorado", R"({"usuario":"u","extra":[1,{"a":null}],"senha":"s","criado":"c","n":5})",
         {"u", "s", "c"}},
        {"lista de tres", R"(["u","s","c"])", {"u", "s", "c"}},
        {"brancos em volta", " \r\n\t{\"usuario\":\"u\",\"senha\":\"s\",\"criado\":\"c\"} \n ", {"u", "s", "c"}},
        {"escapes", R"({"usuario":"a\"b","senha":"\u00e7\n","criado":""})", {"a\"b", "\xc3\xa7\n", ""}},
        {"membros nao verificados", R"({"usuario":"root","senha":"","criado":"ontem"})", {"root", "", "ontem"}},
    };
    for (const auto& c : casos) {
        PastaTemporaria pasta;
        zarvo::teste::escrever(pasta / "acesso.json", c.texto);
        auto r = Acesso::ler(pasta.caminho());
        ASSERT_TRUE(r) << c.nome << ": " << r.erro().texto();
        ASSERT_TRUE(r->has_value()) << c.nome;
        EXPECT_EQ((*r)->usuario, c.esperado.usuario) << c.nome;
        EXPECT_EQ((*r)->senha, c.esperado.senha) << c.nome;
        EXPECT_EQ((*r)->criado, c.esperado.criado) << c.nome;
    }
}

TEST(AcessoLer, RecusasNomeiamArquivoEPosicaoSemMostrarOConteudo) {
    struct Caso {
        std::string texto;
        std::string mensagem;  // the reader's message after "{path} invalido: "
    };
    // "SEGREDO" stands for the password: no refusal may show it.
    const std::vector<Caso> casos = {
        {R"({"usuario":"u","criado":"SEGREDO"})", "missing field `senha` at line 1 column 34"},
        {"{\n  \"senha\": \"SEGREDO\",\n  \"criado\": \"c\"\n}", "missing field `usuario` at line 4 column 1"},
        {R"({"usuario":"u","senha":"SEGREDO","senha":"x","criado":"c"})", "duplicate field `senha` at line 1 column 40"},
        {R"({"usuario":"u","senha":12345,"criado":"c"})", "invalid type: integer, expected a string at line 1 column 29"},
        {R"({"usuario":"u","senha":["SEGREDO"],"criado":"c"})", "invalid type: sequence, expected a string at line 1 column 24"},
        {R"({"usuario":"u","senha":null,"criado":"c"})", "invalid type: null, expected a string at line 1 column 27"},
        {R"(["u","SEGREDO"])", "invalid length 2, expected struct Acesso with 3 elements at line 1 column 15"},
        {R"([])", "invalid length 0, expected struct Acesso with 3 elements at line 1 column 2"},
        {R"(["u","SEGREDO","c","d"])", "trailing characters at line 1 column 22"},
        {R"(["u",7,"c"])", "invalid type: integer, expected a string at line 1 column 7"},
        {R"("SEGREDO")", "invalid type: string, expected struct Acesso at line 1 column 9"},
    };
    // Each message names the line and column where the reader stopped, and none repeats the value.
    // In the first case, column 34 is the closing brace, where the missing senha is noticed.
    for (const auto& c : casos) {
        PastaTemporaria pasta;
        zarvo::teste::escrever(pasta / "acesso.json", c.texto);
        auto r = Acesso::ler(pasta.caminho());
        ASSERT_FALSE(r) << c.texto;
        // Every refusal's outer context is the displayed path plus " invalido"; the full text adds
        // the reader's message after ": ".
        const std::string prefixo = zarvo::texto::exibir(pasta / "acesso.json") + " invalido";
        EXPECT_EQ(r.erro().cadeia().front(), prefixo) << c.texto;
        EXPECT_EQ(r.erro().texto(), prefixo + ": " + c.mensagem) << c.texto;
        EXPECT_EQ(r.erro().texto().find("SEGREDO"), std::string::npos) << r.erro().texto();
    }
}

TEST(AcessoLer, ErrosDeSintaxeSoDizemOndeEONome) {
    // Broken texts whose parser messages would quote the bytes around the fault.
    const std::vector<std::string> casos = {
        R"({"usuario":"u","senha":"SEGREDO)",
        R"({"usuario":"u","senha":SEGREDO,"criado":"c"})",
        "{\"usuario\":\"u\",\"senha\":\"SEG\nREDO\",\"criado\":\"c\"}",
        R"({"usuario":"u","senha":"SEGREDO","criado":"c"} SEGREDO)",
        R"({"usuario":"u","senha":"SEGREDO","criado":"c"}})",
        "\xEF\xBB\xBF{\"usuario\":\"u\",\"senha\":\"SEGREDO\",\"criado\":\"c\"}",
        "{\"usuario\":\"u\",\"senha\":\"SEGREDO\xff\",\"criado\":\"c\"}",
        "",
        std::string(200, '[') + "\"SEGREDO\"",
    };
    // Only the shape path, invalido, message and position is required. "SEG" and "last read" must
    // both be absent, so neither the secret nor a quoted fragment of the input can appear.
    const std::regex forma(R"(.* invalido: .* at line \d+ column \d+)");
    for (const auto& texto : casos) {
        PastaTemporaria pasta;
        zarvo::teste::escrever(pasta / "acesso.json", texto);
        auto r = Acesso::ler(pasta.caminho());
        ASSERT_FALSE(r) << texto;
        EXPECT_EQ(r.erro().cadeia().front(), zarvo::texto::exibir(pasta / "acesso.json") + " invalido");
        EXPECT_TRUE(std::regex_match(r.erro().texto(), forma)) << r.erro().texto();
        EXPECT_EQ(r.erro().texto().find("SEG"), std::string::npos) << r.erro().texto();
        EXPECT_EQ(r.erro().texto().find("last read"), std::string::npos) << r.erro().texto();
    }
}

TEST(AcessoLer, IlegivelDizLendo) {
    PastaTemporaria pasta;
    // A directory named acesso.json is found but cannot be read, so the error is "lendo" plus the
    // system message.
    std::filesystem::create_directory(pasta / "acesso.json");
    auto r = Acesso::ler(pasta.caminho());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro().texto(), "lendo " + zarvo::texto::exibir(pasta / "acesso.json") + ": Is a directory");

    PastaTemporaria outra;
    // 70000 bytes of spaces fail under the "lendo" context, as a reading error rather than as
    // invalid JSON.
    zarvo::teste::escrever(outra / "acesso.json", std::string(70000, ' '));
    auto grande = Acesso::ler(outra.caminho());
    ASSERT_FALSE(grande);
    EXPECT_EQ(grande.erro().cadeia().front(), "lendo " + zarvo::texto::exibir(outra / "acesso.json"));
}
