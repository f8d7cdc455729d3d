/*
 * Turns a request for the screen into a stream of captured updates for the current connection.
 * atualizacoes, under the connection lock, starts the visible access once per connection
 * (remote-screen mode, input lock, notice, event record). It then creates a bounded channel, wraps
 * the receiving end with the connection's end signal in a FluxoTela, and hands the sending end to
 * a detached capture thread. FluxoTela exposes both descriptors for polling, and proxima returns
 * an update, Vazia or FimFluxo. EfeitosDoSistema sends those side effects to the real input lock,
 * notice and remote-screen guard.
 */
#include "fonte_tela.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "diario.hpp"
#include "guarda_tela_remota.hpp"
#include "sessao.hpp"
#include "tela.hpp"

namespace zarvo::servidor {

namespace {

class EfeitosDoSistema final : public Efeitos {
public:
    trava::ResultadoTrava travar(bool mouse, bool teclado) override { return trava::travar(mouse, teclado); }
    void soltar() override { trava::soltar(); }
    void mostrar_aviso(InfoAviso info) override { aviso::mostrar(std::move(info)); }
    void esconder_aviso() override { aviso::esconder(); }
    void tela_remota(bool ativa) override {
        if (ativa) {
            TELA_REMOTA.iniciar();
        } else {
            TELA_REMOTA.encerrar();
        }
    }
};

}  // namespace

std::shared_ptr<Efeitos> efeitos_do_sistema() { return std::make_shared<EfeitosDoSistema>(); }

// --- FluxoTela ---

Resultado<std::unique_ptr<FluxoTela>> FluxoTela::criar(captura::ReceptorTela receptor,
                                                       std::shared_ptr<SinalFim> sinal_fim) {
    // An end signal is required because proxima and descritores use it without a null check.
    if (!sinal_fim || !sinal_fim->valido()) return Erro("fluxo da tela sem sinal de fim");
    auto aviso = receptor.descritor_aviso();
    if (!aviso) return std::move(aviso).erro().contexto("criando aviso da fila da tela");
    const int fd = *aviso;
    return std::unique_ptr<FluxoTela>(new FluxoTela(std::move(receptor), std::move(sinal_fim), fd));
}

FluxoTela::FluxoTela(captura::ReceptorTela receptor, std::shared_ptr<SinalFim> sinal_fim, int aviso)
    : receptor_(std::move(receptor)),
      sinal_fim_(std::move(sinal_fim)),
      aviso_fila_(aviso),
      sorteio_(std::random_device{}()) {}

std::array<int, 2> FluxoTela::descritores() const { return {aviso_fila_, sinal_fim_->descritor()}; }

Proxima FluxoTela::proxima() {
    // Once ended, the flow stays ended, whatever the queue or the signal would say.
    if (terminou_) return FimFluxo{};
    // Looking at the two in a random order gives each the same chance when both are ready.
    const bool sinal_primeiro = (sorteio_() & 1) != 0;
    if (sinal_primeiro && sinal_fim_->consumir()) {
        terminou_ = true;
        return FimFluxo{};
    }
    // A queued update wins over a closed receiver, so updates already in the channel are still
    // returned before the end.
    if (auto a = receptor_.tentar_receber()) return std::move(*a);
    if (receptor_.encerrado()) {
        terminou_ = true;
        return FimFluxo{};
    }
    if (!sinal_primeiro && sinal_fim_->consumir()) {
        terminou_ = true;
        return FimFluxo{};
    }
    // Neither the queue nor the end signal had anything to take on this call.
    return Vazia{};
}

// --- FonteTela ---

FonteTela::FonteTela(std::shared_ptr<Estado> estado, std::shared_ptr<std::atomic<bool>> saida_suspensa,
                     std::shared_ptr<Efeitos> efeitos, Captura captura)
    : estado_(std::move(estado)),
      saida_suspensa_(std::move(saida_suspensa)),
      efeitos_(std::move(efeitos)),
      captura_(std::move(captura)) {}

std::pair<uint16_t, uint16_t> FonteTela::tamanho() { return tela::tamanho_tela(); }

void FonteTela::iniciar_acesso(Conexao& c) {
    // Stamped first: atualizacoes calls this only while the stamp is unset, so each connection
    // starts its access once.
    c.inicio_tela = std::chrono::steady_clock::now();
    // From here the remote side's injected presses must not answer the consent window.
    efeitos_->tela_remota(true);
    const std::string ip = c.par.ip_texto();
    const Sessao& s = c.sessao;
    estado_->registro().registrar("inicio", {{"ip", ip}, {"ticket", s.ticket}, {"modo", std::string(nome_modo(s.modo))}});
    // The lock's outcome also picks the notice's labels, because rotulos_aviso is told whether
    // input is really locked.
    const auto trava = efeitos_->travar(s.opcoes.mouse, s.opcoes.teclado);
    if (trava == trava::ResultadoTrava::Falhou) {
        estado_->registro().registrar("aviso", {{"ticket", s.ticket}, {"detalhe", "trava_sem_privilegio"}});
    }
    InfoAviso info;
    info.ticket = s.rotulo_ticket();
    info.modo = std::string(nome_modo(s.modo));
    info.ip = ip;
    info.rotulos = sessao::rotulos_aviso(s, trava == trava::ResultadoTrava::Travada);
    info.inicio = std::chrono::steady_clock::now();
    efeitos_->mostrar_aviso(std::move(info));
    diario::info(ALVO, "acesso iniciado", {{"ip", ip}, {"ticket", std::to_string(s.ticket)}});
}

Resultado<std::unique_ptr<FluxoTela>> FonteTela::atualizacoes() {
    std::shared_ptr<SinalFim> sinal;
    {
        // Held through the whole start, so "Encerrar" sees no start or a complete one.
        std::lock_guard<std::mutex> g(estado_->trava_conexao());
        auto& conexao = estado_->conexao();
        if (!conexao) return Erro("tela pedida sem conexao");
        if (!conexao->inicio_tela) iniciar_acesso(*conexao);
        sinal = conexao->sinal_fim;
    }
    // The size is read after the connection lock is released, and the channel holds at most
    // CAPACIDADE_CANAL updates.
    const auto [largura, altura] = tela::tamanho_tela();
    auto [remetente, receptor] = criar_canal<captura::AtualizacaoTela>(captura::CAPACIDADE_CANAL);
    auto fluxo = FluxoTela::criar(std::move(receptor), std::move(sinal));
    if (!fluxo) return fluxo;

    // The capture thread gets the sender, the shared suspend flag and the same size the flow was
    // created with.
    captura::Partida partida{std::move(remetente), saida_suspensa_, largura, altura};
    try {
        std::thread t([corpo = captura_, p = std::move(partida)]() mutable {
            // Named from inside, before the body runs; a name is only a help for debugging.
            (void)pthread_setname_np(pthread_self(), "captura");
            corpo(std::move(p));
        });
        // Detached: nothing joins the capture thread, and the flow hears from it only through the
        // channel.
        t.detach();
    } catch (const std::system_error& e) {
        return Erro::do_sistema(e.code().value()).contexto("thread da captura");
    }
    return fluxo;
}

}  // namespace zarvo::servidor
