#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "apoio/pasta_temporaria.hpp"
#include "arquivo.hpp"
#include "dados.hpp"

using namespace zarvo;
using namespace zarvo::teste;

namespace {
mode_t modo_de(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(Arquivo, NomeDoTemporario) {
    const std::pair<std::string, std::string> casos[] = {
        {"acesso.json", "acesso.tmp"},         {"chave.pk8", "chave.tmp"},
        {"certificado.der", "certificado.tmp"}, {"certificado.sha256", "certificado.tmp"},
        {"sessao.json", "sessao.tmp"},         {"ultimo-ticket", "ultimo-ticket.tmp"},
        {"no-ar", "no-ar.tmp"},                {"resposta", "resposta.tmp"},
        {"a.b.c", "a.b.tmp"},                  {".x", ".x.tmp"},
    };
    for (const auto& [alvo, temp] : casos) {
        EXPECT_EQ(arquivo::caminho_temporario(std::filesystem::path("/d") / alvo), std::filesystem::path("/d") / temp);
    }
    EXPECT_EQ(arquivo::caminho_temporario("no-ar"), "no-ar.tmp");
}

TEST(Arquivo, GravarAtomicoSubstituiTudoESemSobras) {
    PastaTemporaria d;
    escrever(d / "sessao.json", "um conteudo antigo bem mais longo");
    ASSERT_TRUE(arquivo::gravar_atomico(d / "sessao.json", "novo"));
    EXPECT_EQ(ler(d / "sessao.json"), "novo");
    EXPECT_FALSE(std::filesystem::exists(d / "sessao.tmp"));
}

TEST(Arquivo, ModoPrivadoValeTambemParaTemporarioReaproveitado) {
    PastaTemporaria d;
    escrever(d / "acesso.tmp", "sobra de uma escrita que falhou");
    ::chmod((d / "acesso.tmp").c_str(), 0644);
    ASSERT_TRUE(dados::gravar_atomico(d / "acesso.json", "{}", 0600));
    EXPECT_EQ(modo_de(d / "acesso.json"), 0600u);
}

TEST(Arquivo, TemporarioNaoSegueLinkSimbolico) {
    PastaTemporaria d;
    escrever(d / "alheio", "intocado");
    std::filesystem::create_symlink(d / "alheio", d / "sessao.tmp");
    const auto r = arquivo::gravar_atomico(d / "sessao.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro().texto().rfind("gravando " + (d / "sessao.tmp").string() + ": ", 0), 0u) << r.erro().texto();
    EXPECT_EQ(ler(d / "alheio"), "intocado");
    EXPECT_FALSE(std::filesystem::exists(d / "sessao.json"));
}

TEST(Arquivo, RenomeacaoRecusadaNomeiaOAlvoEDeixaOTemporario) {
    PastaTemporaria d;
    std::filesystem::create_directory(d / "sessao.json");
    escrever(d / "sessao.json" / "dentro", "x");  // a non-empty folder cannot be replaced
    const auto r = arquivo::gravar_atomico(d / "sessao.json", "conteudo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro().cadeia().front(), "gravando " + (d / "sessao.json").string());
    EXPECT_EQ(ler(d / "sessao.tmp"), "conteudo");
}

TEST(Arquivo, TemporarioQueNaoAbreNomeiaOTemporario) {
    PastaTemporaria d;
    const auto r = arquivo::gravar_atomico(d / "nao-existe" / "sessao.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro().texto(), "gravando " + (d / "nao-existe" / "sessao.tmp").string() + ": No such file or directory");
}

TEST(Arquivo, LeituraLimitada) {
    PastaTemporaria d;
    escrever(d / "cheio", std::string(100, 'a'));
    EXPECT_EQ(arquivo::ler_limitado(d / "cheio", 100).valor().size(), 100u);
    EXPECT_FALSE(arquivo::ler_limitado(d / "cheio", 99));
    EXPECT_EQ(arquivo::ler_limitado(d / "falta", 10).erro().numero(), ENOENT);
    EXPECT_FALSE(arquivo::ler_limitado(d.caminho(), 10));
    // A FIFO under a data file's name is refused at once instead of hanging the reader.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(arquivo::ler_limitado(d / "fifo", 10));
}

TEST(Arquivo, RemoverIgnoraFalhas) {
    PastaTemporaria d;
    remover_arquivo(d / "falta");
    escrever(d / "x", "1");
    remover_arquivo(d / "x");
    EXPECT_FALSE(std::filesystem::exists(d / "x"));
}
