#include "servidor.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "diario.hpp"

namespace zarvo::servidor {

SinalFim::SinalFim() {
    if (auto d = Despertador::criar()) {
        despertador_ = std::move(d).valor();
    } else {
        erro_ = d.erro().numero();
    }
}

Resultado<std::shared_ptr<SinalFim>> SinalFim::criar() {
    auto s = std::make_shared<SinalFim>();
    if (!s->valido()) return Erro::do_sistema(s->erro_criacao()).contexto("criando sinal de fim");
    return s;
}

void SinalFim::acordar() {
    // Before the wake-up: whoever is woken by it finds the flag already set.
    acordado_.store(true);
    if (!despertador_.valido()) return;
    // However many wakes, one consumir() takes them all: at most one is ever pending.
    if (!despertador_.acordar()) diario::aviso(ALVO, "acordando sinal de fim: " + texto_do_sistema(errno));
}

Estado::Estado(std::shared_ptr<Arquivos> arq, std::unique_ptr<dados::Registro> registro)
    : registro_(std::move(registro)), arq_(std::move(arq)) {}

void Estado::encerrar_pelo_pc() {
    std::lock_guard<std::mutex> g(trava_);
    if (!conexao_ || !conexao_->inicio_tela) return;
    conexao_->pelo_pc = true;
    // Barred before anyone is woken: from here on the gate refuses this ticket.
    barrado_.store(conexao_->sessao.ticket);
    if (conexao_->sinal_fim) conexao_->sinal_fim->acordar();
    pressionado_.acordar();
    diario::info(ALVO, "acesso encerrado no PC",
                 {{"ip", conexao_->par.ip_texto()}, {"ticket", std::to_string(conexao_->sessao.ticket)}});
}

bool Estado::barrado(uint32_t ticket_do_registro) {
    int64_t b = barrado_.load();
    if (b == SEM_BARRA) return false;
    if (b == ticket_do_registro) return true;
    // Lifted only if no newer press has barred another ticket meanwhile.
    (void)barrado_.compare_exchange_strong(b, SEM_BARRA);
    return false;
}

Admissao admitir(Estado& estado) {
    if (estado.ocupado().load()) return OCUPADO;
    auto sessao = estado.arq().ler_sessao();
    if (!sessao) return SEM_ACESSO_ATIVO;
    if (estado.barrado(sessao->ticket) || sessao->estado != EstadoSessao::ATIVO) return SEM_ACESSO_ATIVO;
    return std::move(*sessao);
}

}  // namespace zarvo::servidor
