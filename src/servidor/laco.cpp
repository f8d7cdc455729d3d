#include "laco.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "detalhe.hpp"
#include "diario.hpp"
#include "encerramento_dell.hpp"

namespace zarvo::servidor {

namespace {

using Relogio = std::chrono::steady_clock;

int milissegundos_ate(Relogio::time_point agora, Relogio::time_point alvo) {
    if (alvo <= agora) return 0;
    // Rounded up, so the wake comes at or after the instant, never just before it.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(alvo - agora).count();
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

bool legivel(const pollfd& p) { return (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0; }

class Laco {
public:
    Laco(arquivo::Descritor escuta, std::shared_ptr<Estado> estado, std::shared_ptr<Efeitos> efeitos,
         IniciarExecucao iniciar, std::chrono::milliseconds limite, int parar, LimitesRecusa limites_recusa)
        : escuta_(std::move(escuta)),
          estado_(std::move(estado)),
          efeitos_(std::move(efeitos)),
          iniciar_(std::move(iniciar)),
          limite_(limite),
          parar_(parar),
          recusas_(limites_recusa) {}

    void rodar();

private:
    void aceitar(Relogio::time_point agora);
    void receber(arquivo::Descritor tcp, Endereco par, Sessao sessao);
    void prazo_vencido();
    void parar_servico();
    // The end of the connection in the slot (or of the one already taken out of it).
    void encerrar(Vazio desfecho, std::optional<Conexao> conexao = std::nullopt);
    // "Encerrar" was pressed: the record is closed by "dell" now, before the connection's
    // farewell, or its tries begin.
    void apertado_no_pc();
    void marcar_encerrado_dell(uint32_t ticket);
    // A "recusado" line, unless the address or all of them are past their bound.
    void recusar(const std::string& ip, const dados::Campos& campos);
    void resumir_recusas();
    void tentar_dell();

    arquivo::Descritor escuta_;
    std::shared_ptr<Estado> estado_;
    std::shared_ptr<Efeitos> efeitos_;
    IniciarExecucao iniciar_;
    std::chrono::milliseconds limite_;
    int parar_;

    // The connection being served: its run, and the handshake deadline until the screen
    // has been asked for.
    std::unique_ptr<Execucao> execucao_;
    bool servindo_ = false;
    std::optional<Relogio::time_point> prazo_;
    Relogio::time_point pausa_ate_{};
    LimiteRecusas recusas_;
    EncerramentoDell dell_;
};

void Laco::rodar() {
    for (;;) {
        const auto agora = Relogio::now();
        std::vector<pollfd> fds;
        int i_parar = -1, i_escuta = -1, i_fim = -1, i_pc = -1;
        if (parar_ >= 0) {
            i_parar = static_cast<int>(fds.size());
            fds.push_back({parar_, POLLIN, 0});
        }
        if (estado_->descritor_pc() >= 0) {
            i_pc = static_cast<int>(fds.size());
            fds.push_back({estado_->descritor_pc(), POLLIN, 0});
        }
        int espera = -1;
        if (agora >= pausa_ate_) {
            i_escuta = static_cast<int>(fds.size());
            fds.push_back({escuta_.get(), POLLIN, 0});
        } else {
            espera = milissegundos_ate(agora, pausa_ate_);
        }
        if (execucao_) {
            i_fim = static_cast<int>(fds.size());
            fds.push_back({execucao_->descritor_fim(), POLLIN, 0});
        }
        // The nearest of the deadlines that are set: the handshake's, the refusals' summary,
        // the next try of a close by "dell".
        const auto ate = [&](std::optional<Relogio::time_point> quando) {
            if (!quando) return;
            const int ms = milissegundos_ate(agora, *quando);
            espera = espera < 0 ? ms : std::min(espera, ms);
        };
        ate(prazo_);
        ate(recusas_.prazo());
        ate(dell_.proxima());

        const int n = ::poll(fds.data(), fds.size(), espera);
        if (n < 0) {
            if (errno == EINTR) continue;
            diario::aviso(ALVO, "poll: " + texto_do_sistema(errno));
            std::this_thread::sleep_for(PAUSA_ACCEPT);
            continue;
        }
        if (i_parar >= 0 && legivel(fds[i_parar])) break;

        // The press before the end of the run: the record is closed before the farewell.
        if (i_pc >= 0 && legivel(fds[i_pc])) apertado_no_pc();
        if (dell_.devida(Relogio::now())) tentar_dell();

        // The end of the run comes before a new accept, so a client that follows at once
        // finds the server free.
        if (i_fim >= 0 && legivel(fds[i_fim])) {
            encerrar(execucao_->desfecho());
        } else if (prazo_ && Relogio::now() >= *prazo_) {
            prazo_vencido();
        }
        if (i_escuta >= 0 && legivel(fds[i_escuta])) aceitar(Relogio::now());
        resumir_recusas();
    }
    parar_servico();
    // Any "fim" is written by now; a close by "dell" still pending gets one last try, which
    // does not wait, so the stop never waits for canal.lock.
    if (dell_.pendente()) tentar_dell();
    if (auto linha = dell_.ao_parar()) diario::escrever(linha->nivel, ALVO, linha->mensagem, linha->campos);
}

void Laco::parar_servico() {
    // Nobody more is admitted: from here on a connection attempt is refused.
    escuta_ = arquivo::Descritor();
    if (!servindo_) return;
    Vazio desfecho = Erro(std::string(AGENTE_PARADO));
    if (execucao_) {
        pollfd p{execucao_->descritor_fim(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && legivel(p)) desfecho = execucao_->desfecho();
        // The run is over before the local effects are undone: its thread has let go of the
        // keys the client held and synced its injector, and no longer touches the block.
        execucao_.reset();
    }
    encerrar(std::move(desfecho));
}

void Laco::aceitar(Relogio::time_point agora) {
    sockaddr_storage ss{};
    socklen_t tamanho = sizeof ss;
    const int fd = ::accept4(escuta_.get(), reinterpret_cast<sockaddr*>(&ss), &tamanho, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        diario::aviso(ALVO, "accept: " + texto_do_sistema(errno));
        pausa_ate_ = agora + PAUSA_ACCEPT;
        return;
    }
    arquivo::Descritor tcp(fd);
    const Endereco par = endereco_de_sockaddr(ss);

    auto admissao = admitir(*estado_);
    if (const auto* motivo = std::get_if<std::string_view>(&admissao)) {
        const std::string ip = par.ip_texto();
        recusar(ip, {{"ip", ip}, {"motivo", std::string(*motivo)}});
        return;  // closed here, without a byte read or written
    }
    estado_->ocupado().exchange(true);
    const int um = 1;
    (void)::setsockopt(tcp.get(), IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);  // failure ignored
    receber(std::move(tcp), par, std::move(std::get<Sessao>(admissao)));
}

void Laco::receber(arquivo::Descritor tcp, Endereco par, Sessao sessao) {
    auto sinal = SinalFim::criar();
    {
        std::lock_guard<std::mutex> g(estado_->trava_conexao());
        estado_->conexao() = Conexao{sessao, par, std::nullopt, sinal ? *sinal : nullptr, false};
    }
    servindo_ = true;
    if (!sinal) {
        tcp = arquivo::Descritor();
        encerrar(std::move(sinal).erro());
        return;
    }
    auto execucao = iniciar_(ConexaoAceita{std::move(tcp), par, std::move(sessao), *sinal});
    if (!execucao) {
        encerrar(std::move(execucao).erro());
        return;
    }
    execucao_ = std::move(*execucao);
    prazo_ = Relogio::now() + limite_;
}

void Laco::prazo_vencido() {
    prazo_.reset();
    std::optional<Conexao> tirada;
    {
        // Checked and taken out in one hold of the mutex: a screen request that comes a
        // moment later finds the slot empty instead of starting an access being dropped.
        std::lock_guard<std::mutex> g(estado_->trava_conexao());
        auto& c = estado_->conexao();
        if (c && !c->inicio_tela) tirada.swap(c);
    }
    if (tirada) encerrar(Erro(std::string(APERTO_ESGOTADO)), std::move(tirada));
}

void Laco::apertado_no_pc() {
    estado_->consumir_pc();
    std::optional<uint32_t> ticket;
    {
        std::lock_guard<std::mutex> g(estado_->trava_conexao());
        const auto& c = estado_->conexao();
        if (c && c->pelo_pc) ticket = c->sessao.ticket;
    }
    // canal.lock only once the slot's mutex is let go.
    if (ticket) marcar_encerrado_dell(*ticket);
}

void Laco::marcar_encerrado_dell(uint32_t ticket) {
    dell_.pedir(ticket, Relogio::now());
    if (dell_.devida(Relogio::now())) tentar_dell();
}

void Laco::tentar_dell() {
    const auto ticket = dell_.ticket();
    if (!ticket) return;
    const auto r = tentar_encerrado_dell(estado_->arq(), *ticket);
    if (auto linha = dell_.registrar(r, Relogio::now())) diario::escrever(linha->nivel, ALVO, linha->mensagem, linha->campos);
}

void Laco::recusar(const std::string& ip, const dados::Campos& campos) {
    if (recusas_.admitir(ip, Relogio::now())) estado_->registro().registrar("recusado", campos);
}

void Laco::resumir_recusas() {
    const auto r = recusas_.resumo(Relogio::now());
    if (!r) return;
    diario::aviso(ALVO, RECUSAS_CONTADAS,
                  {{"total", std::to_string(r->total)}, {"enderecos", std::to_string(r->enderecos)},
                   {"por_endereco", r->por_endereco()}});
}

void Laco::encerrar(Vazio desfecho, std::optional<Conexao> conexao) {
    if (!conexao) {
        std::lock_guard<std::mutex> g(estado_->trava_conexao());
        conexao.swap(estado_->conexao());
    }
    if (conexao) {
        const std::string ip = conexao->par.ip_texto();
        const uint32_t ticket = conexao->sessao.ticket;
        if (!conexao->inicio_tela) {
            const std::string detalhe = desfecho ? std::string(NAO_CONCLUIU) : detalhe_erro(desfecho.erro());
            if (e_sonda(detalhe)) {
                diario::escrever(diario::Nivel::Debug, ALVO, "sonda TCP (sem handshake RDP)", {{"ip", ip}});
            } else {
                recusar(ip, {{"ip", ip},
                             {"ticket", ticket},
                             {"motivo", std::string(motivo_recusa(detalhe))},
                             {"detalhe", detalhe}});
            }
        } else {
            efeitos_->soltar();
            efeitos_->esconder_aviso();
            efeitos_->tela_remota(false);
            // Already asked for when the press woke this thread; asking again for the same
            // ticket changes nothing, and covers a press whose wake-up could not be made.
            if (conexao->pelo_pc) marcar_encerrado_dell(ticket);
            const std::string por = conexao->pelo_pc ? "pc" : desfecho ? "cliente" : "queda";
            const auto decorrido = Relogio::now() - *conexao->inicio_tela;
            const auto duracao = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::seconds>(decorrido).count());
            dados::Campos campos{{"ip", ip}, {"ticket", ticket}, {"duracao_s", duracao}, {"encerrado_por", por}};
            if (!desfecho) campos.push_back({"detalhe", detalhe_erro(desfecho.erro())});
            estado_->registro().registrar("fim", std::move(campos));
            diario::info(ALVO, "conexao encerrada", {{"ip", ip}, {"ticket", std::to_string(ticket)}, {"por", por}});
        }
    }
    conexao.reset();
    desfecho = Vazio();
    // Joins the connection thread and closes its socket, if the run was still going.
    execucao_.reset();
    prazo_.reset();
    servindo_ = false;
    estado_->ocupado().store(false);
}

}  // namespace

Resultado<arquivo::Descritor> abrir_escuta(const Endereco& endereco) {
    auto falha = [&](int numero) { return Erro::do_sistema(numero).contexto("escutando em " + endereco.texto()); };
    const int familia = endereco.ipv6 ? AF_INET6 : AF_INET;
    arquivo::Descritor fd(::socket(familia, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valido()) return falha(errno);
    // A restarted agent may bind while connections of the old one linger in TIME_WAIT.
    const int um = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &um, sizeof um) != 0) return falha(errno);
    sockaddr_storage ss;
    const socklen_t tamanho = sockaddr_de_endereco(endereco, ss);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ss), tamanho) != 0) return falha(errno);
    if (::listen(fd.get(), 1024) != 0) return falha(errno);
    return fd;
}

void servir_conexoes(arquivo::Descritor escuta, std::shared_ptr<Estado> estado, std::shared_ptr<Efeitos> efeitos,
                     IniciarExecucao iniciar, std::chrono::milliseconds limite_aperto, int parar,
                     LimitesRecusa limites_recusa) {
    Laco(std::move(escuta), std::move(estado), std::move(efeitos), std::move(iniciar), limite_aperto, parar,
         limites_recusa)
        .rodar();
}

}  // namespace zarvo::servidor
