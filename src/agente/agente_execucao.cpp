#include "agente_execucao.hpp"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "arquivo.hpp"
#include "diario.hpp"
#include "marca_no_ar.hpp"
#include "pedido.hpp"
#include "politica_tls.hpp"
#include "registro.hpp"
#include "servidor.hpp"
#include "sessao_arquivos.hpp"
#include "sistema_linux.hpp"
#include "thread_servidor.hpp"
#include "trava.hpp"

namespace zarvo::agente {

namespace {

constexpr const char* ALVO = "zarvo_agente";

}  // namespace

Vazio rodar(const std::filesystem::path& pasta, const Argumentos& argumentos, dados::Acesso acesso,
            dados::Identidade identidade, LacoJanelas laco) {
    // Process-wide, so before any thread starts: every thread made after keeps them blocked,
    // and only the windows' loop sees them, through this descriptor.
    auto sinais = sistema_linux::tomar_sinais_de_parada();
    if (!sinais) return std::move(sinais).erro();
    // OpenSSL's defaults for new TLS contexts are process-wide too: set before any thread.
    if (auto tls = servidor::rdp::instalar_politica_tls(); !tls) return std::move(tls).erro();

    // Asked of the display once, here, before any thread starts; fixed for the process.
    const bool trava = trava::disponivel();
    auto marca = MarcaNoAr::criar(pasta, trava);
    if (!marca) return std::move(marca).erro();
    std::optional<MarcaNoAr> no_ar(std::move(*marca));

    auto arq = std::make_shared<Arquivos>(pasta);

    if (auto r = pedido::vigiar(arq, trava); !r) {
        // Without the watcher a suporte request could never be answered: stop here, with
        // the heartbeat gone so the channel does not see a live agent.
        no_ar.reset();
        (void)arquivo::escrever_tudo(STDERR_FILENO, "zarvo-agente: " + r.erro().texto() + "\n");
        ::_exit(SAIDA_SEM_PEDIDO);
    }

    auto registro = std::make_unique<dados::Registro>(pasta);
    auto estado = std::make_shared<servidor::Estado>(arq, std::move(registro));

    // A server that cannot be set up ends the process from its own thread: the heartbeat
    // goes first, so the channel does not answer for an agent that is gone (nor while the
    // error box waits for its OK).
    auto servico = servidor::ThreadServidor::iniciar(
        servidor::Config{argumentos.escutar, argumentos.nla}, std::move(acesso), std::move(identidade), estado,
        [retirar = no_ar->retirada()](std::string_view texto) {
            retirar();
            sistema_linux::avisar_erro(texto);
        });
    if (!servico) return std::move(servico).erro();

    auto fim = laco(estado, sinais->get());
    // Whatever ended the loop, no access goes on without its notice: the server stops
    // before the heartbeat goes and before any error is shown.
    if (!(*servico)->parar(PRAZO_PARADA)) diario::aviso(ALVO, "o servidor nao parou a tempo");
    no_ar.reset();
    if (fim) diario::info(ALVO, "agente parado", {{"sinal", sistema_linux::sinal_recebido(sinais->get())}});
    return fim;
}

}  // namespace zarvo::agente
