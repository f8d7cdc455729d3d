// The server state: the stored wake-up, the admission gate and "Encerrar".
#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <optional>
#include <string>

#include "apoio/pasta_temporaria.hpp"
#include "apoio_servidor.hpp"
#include "servidor.hpp"

namespace zarvo::servidor {
namespace {

using teste::DiarioCapturado;
using teste::PastaTemporaria;

bool legivel(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(SinalFim, GuardaUmDespertarSo) {
    SinalFim s;
    ASSERT_TRUE(s.valido());
    EXPECT_FALSE(legivel(s.descritor()));
    EXPECT_FALSE(s.consumir());
    EXPECT_FALSE(s.acordado());
    s.acordar();
    s.acordar();
    EXPECT_TRUE(legivel(s.descritor()));
    EXPECT_TRUE(s.consumir());
    EXPECT_FALSE(legivel(s.descritor()));
    EXPECT_FALSE(s.consumir());
    // The connection's loop still sees the press once a stream has taken the wake-up.
    EXPECT_TRUE(s.acordado());
}

struct Ambiente {
    PastaTemporaria pasta;
    std::shared_ptr<Arquivos> arq = std::make_shared<Arquivos>(pasta.caminho());
    std::shared_ptr<Estado> estado =
        std::make_shared<Estado>(arq, std::make_unique<dados::Registro>(pasta.caminho()));
};

TEST(Admitir, SoUmAcessoAtivoEDesocupado) {
    Ambiente a;
    EXPECT_FALSE(a.estado->ocupado().load());
    EXPECT_FALSE(a.estado->conexao().has_value());

    struct Caso {
        const char* nome;
        std::optional<std::string> conteudo;  // sessao.json, or none
        bool ocupado;
        std::optional<std::string_view> motivo;  // none: admitted
    };
    const Sessao ativa = teste::sessao_ativa(41, Modo::suporte);
    Sessao aguardando = ativa;
    aguardando.estado = EstadoSessao::AGUARDANDO;
    aguardando.ativo_desde.reset();
    Sessao encerrada = ativa;
    encerrada.encerrar("mac");
    const std::vector<Caso> casos = {
        {"sem arquivo", std::nullopt, false, SEM_ACESSO_ATIVO},
        {"json invalido", "{\"ticket\": ", false, SEM_ACESSO_ATIVO},
        {"vazio", "", false, SEM_ACESSO_ATIVO},
        {"aguardando", sessao::para_json(aguardando), false, SEM_ACESSO_ATIVO},
        {"encerrado", sessao::para_json(encerrada), false, SEM_ACESSO_ATIVO},
        {"ativo", sessao::para_json(ativa), false, std::nullopt},
        // Busy wins whatever the file says.
        {"ativo e ocupado", sessao::para_json(ativa), true, OCUPADO},
        {"ocupado sem arquivo", std::nullopt, true, OCUPADO},
    };
    for (const auto& c : casos) {
        std::filesystem::remove(a.arq->caminho_sessao());
        if (c.conteudo) teste::escrever(a.arq->caminho_sessao(), *c.conteudo);
        a.estado->ocupado().store(c.ocupado);
        const auto r = admitir(*a.estado);
        if (c.motivo) {
            ASSERT_TRUE(std::holds_alternative<std::string_view>(r)) << c.nome;
            EXPECT_EQ(std::get<std::string_view>(r), *c.motivo) << c.nome;
        } else {
            ASSERT_TRUE(std::holds_alternative<Sessao>(r)) << c.nome;
            EXPECT_EQ(std::get<Sessao>(r), ativa) << c.nome;
        }
    }
}

TEST(EncerrarPeloPc, NadaAntesDaTela) {
    Ambiente a;
    DiarioCapturado diario;
    a.estado->encerrar_pelo_pc();  // no connection at all
    auto sinal = SinalFim::criar().valor();
    a.estado->conexao() = Conexao{teste::sessao_ativa(5), teste::par_de_teste(), std::nullopt, sinal, false};
    a.estado->encerrar_pelo_pc();  // connected, screen not asked for
    EXPECT_FALSE(a.estado->conexao()->pelo_pc);
    EXPECT_FALSE(sinal->consumir());
    EXPECT_FALSE(sinal->acordado());
    EXPECT_TRUE(diario.linhas().empty());
}

TEST(EncerrarPeloPc, DepoisDaTelaAcordaUmaVezEAnota) {
    Ambiente a;
    DiarioCapturado diario;
    auto sinal = SinalFim::criar().valor();
    a.estado->conexao() = Conexao{teste::sessao_ativa(5), teste::par_de_teste("[2001:db8::7]:4000"),
                                  std::chrono::steady_clock::now(), sinal, false};
    a.estado->encerrar_pelo_pc();
    a.estado->encerrar_pelo_pc();
    EXPECT_TRUE(a.estado->conexao()->pelo_pc);
    EXPECT_TRUE(sinal->consumir());
    EXPECT_FALSE(sinal->consumir());  // pressing twice stored one wake-up
    const auto linhas = diario.com("acesso encerrado no PC");
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_EQ(linhas[0].nivel, diario::Nivel::Info);
    EXPECT_EQ(linhas[0].alvo, "zarvo_agente::servidor");
    EXPECT_EQ(linhas[0].mensagem, "acesso encerrado no PC");
    EXPECT_EQ(linhas[0].campo("ip"), "2001:db8::7");
    EXPECT_EQ(linhas[0].campo("ticket"), "5");
    // The notice's button reaches it through its Encerravel interface.
    Encerravel& botao = *a.estado;
    botao.encerrar_pelo_pc();
    EXPECT_TRUE(sinal->consumir());
}

// From the press, the gate refuses that ticket whatever sessao.json says, and the server
// thread's descriptor is readable; a record of another ticket lifts the bar.
TEST(EncerrarPeloPc, BarraOTicketNaPortaAteOutroTicket) {
    Ambiente a;
    const auto admitido = [&] { return std::holds_alternative<Sessao>(admitir(*a.estado)); };
    const auto pc_pendente = [&] {
        pollfd p{a.estado->descritor_pc(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    ASSERT_GE(a.estado->descritor_pc(), 0);
    const Sessao ativa = teste::sessao_ativa(5);
    ASSERT_TRUE(a.arq->gravar_sessao(ativa).ok());
    EXPECT_TRUE(admitido());
    EXPECT_FALSE(pc_pendente());

    a.estado->conexao() = Conexao{ativa, teste::par_de_teste(), std::chrono::steady_clock::now(),
                                  SinalFim::criar().valor(), false};
    a.estado->encerrar_pelo_pc();
    a.estado->conexao().reset();
    EXPECT_TRUE(pc_pendente());
    a.estado->consumir_pc();
    EXPECT_FALSE(pc_pendente());

    // sessao.json still says ATIVO (its close by "dell" could not be written).
    const auto r = admitir(*a.estado);
    ASSERT_TRUE(std::holds_alternative<std::string_view>(r));
    EXPECT_EQ(std::get<std::string_view>(r), SEM_ACESSO_ATIVO);
    EXPECT_FALSE(admitido());
    // Another ticket is admitted, and from then on the bar is gone.
    ASSERT_TRUE(a.arq->gravar_sessao(teste::sessao_ativa(6)).ok());
    EXPECT_TRUE(admitido());
    ASSERT_TRUE(a.arq->gravar_sessao(ativa).ok());
    EXPECT_TRUE(admitido());
}

}  // namespace
}  // namespace zarvo::servidor
