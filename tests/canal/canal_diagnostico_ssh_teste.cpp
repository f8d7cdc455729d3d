// diagnostico end to end: zarvo-canal as the forced command of a real sshd.
#include <gtest/gtest.h>

#include <regex>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/sshd.hpp"
#include "dados_identidade.hpp"

using namespace zarvo::teste;

namespace {

class DiagnosticoSsh : public ::testing::Test {
protected:
    PastaTemporaria pasta;
    Sshd sshd{pasta.caminho(), {{"COMPUTERNAME", "pc-ssh"}}};

    // The six lines, checked for their fixed parts; returns them.
    std::vector<std::string> rodar(const std::string& comando = "diagnostico") {
        const auto r = sshd.rodar(comando);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> linhas;
        std::size_t inicio = 0;
        for (std::size_t fim; (fim = r.saida.find('\n', inicio)) != std::string::npos; inicio = fim + 1) {
            linhas.push_back(r.saida.substr(inicio, fim - inicio));
        }
        EXPECT_EQ(inicio, r.saida.size()) << "a last line without line feed";
        EXPECT_EQ(linhas.size(), 6u) << r.saida;
        // Always six, so that the callers can index a failed reply.
        linhas.resize(6);
        EXPECT_EQ(linhas[0], "ok rdp usuario=zarvo");
        EXPECT_EQ(linhas[5], "FIM");
        return linhas;
    }
};

}  // namespace

TEST_F(DiagnosticoSsh, AgenteComESemBatimento) {
    struct Caso {
        const char* nome;
        const char* no_ar;
        std::string recursos;
        std::string trava;
    };
    const Caso casos[] = {
        {"sem agente", nullptr, "ok recursos nao_suportado=chat,arquivos,gravar,mouse,teclado",
         "falha agente fora_do_ar (ninguem logado no Windows?)"},
        {"agente com trava", R"({"pid":1,"trava":true})", "ok recursos nao_suportado=chat,arquivos,gravar",
         "ok trava teclado_e_mouse_juntos"},
        {"agente sem trava", R"({"pid":1,"trava":false})",
         "ok recursos nao_suportado=chat,arquivos,gravar,mouse,teclado",
         "ok trava indisponivel (usuario do Windows sem administrador)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.no_ar) {
            escrever(pasta / "no-ar", c.no_ar);
            // Stamped ahead, so that a slow login under load cannot outlast its freshness.
            envelhecer(pasta / "no-ar", 120);
        }
        const auto linhas = rodar("diagnostico e mais palavras");
        EXPECT_EQ(linhas[2], c.recursos);
        EXPECT_EQ(linhas[3], c.trava);
    }
}

TEST_F(DiagnosticoSsh, IdentidadeAusenteGeradaEPresente) {
    // Absent: generated under the computer's name the program was given.
    const auto primeira = rodar();
    auto id = zarvo::dados::Identidade::carregar_ou_gerar(pasta.caminho(), "outro");
    ASSERT_TRUE(id) << id.erro().texto();
    EXPECT_FALSE(id->gerado);
    EXPECT_EQ(primeira[1], "ok certificado sha256=" + id->identidade.sha256());
    EXPECT_EQ(ler(pasta / "certificado.sha256"), id->identidade.sha256() + "\n");
    const auto r = executar({"openssl", "x509", "-inform", "DER", "-in", (pasta / "certificado.der").string(), "-noout",
                             "-subject", "-nameopt", "RFC2253"});
    EXPECT_EQ(r.saida, "subject=O=Zarvo (Faldrin),CN=pc-ssh\n");

    // Present: the same certificate again.
    EXPECT_EQ(rodar()[1], primeira[1]);

    // Unusable key: reported missing, the reply still whole with status 0.
    escrever(pasta / "chave.pk8", "nao e chave");
    EXPECT_EQ(rodar()[1], "falha certificado ausente");
}

TEST_F(DiagnosticoSsh, PonteAusenteMalformadaEValida) {
    EXPECT_EQ(rodar()[4], "ok ponte rdp=13390 ssh=13391");
    escrever(pasta / "ponte.json", R"({"rdp":3390,)");
    EXPECT_EQ(rodar()[4], "ok ponte rdp=13390 ssh=13391");
    escrever(pasta / "ponte.json", R"({"rdp":3391})");
    EXPECT_EQ(rodar()[4], "ok ponte rdp=3391 ssh=13391");
    escrever(pasta / "ponte.json", R"({"rdp":3390,"ssh":2222})");
    EXPECT_EQ(rodar()[4], "ok ponte rdp=3390 ssh=2222");
}
