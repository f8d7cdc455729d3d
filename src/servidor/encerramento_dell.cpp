/*
 * Tries to close the session record as "dell" without ever waiting, and paces the retries of that
 * close for one ticket at a time. The caller runs tentar_encerrado_dell whenever devida says a try
 * is due and hands its result to registrar, which either ends the round or sets the next due time
 * and picks the line to log. ao_parar gives the line still owed when the server stops mid-round.
 */
#include "encerramento_dell.hpp"

#include <string>

namespace zarvo::servidor {

namespace {

// True only for a record that exists, carries this ticket and is not yet ENCERRADO.
bool aberta_com(const std::optional<Sessao>& s, uint32_t ticket) {
    return s && s->ticket == ticket && s->estado != EstadoSessao::ENCERRADO;
}

}  // namespace

ResultadoTentativa tentar_encerrado_dell(const Arquivos& arq, uint32_t ticket) {
    // Looked at first without the lock: a record closed or replaced meanwhile ends the tries
    // without touching canal.lock.
    if (!aberta_com(arq.ler_sessao(), ticket)) return {Tentativa::Dispensado, {}};
    // An outer failure means the lock could not be made; an empty inner value means someone else
    // holds it.
    auto tranca = arq.tentar_tranca();
    if (!tranca) return {Tentativa::Falhou, std::string(SEM_TRANCA_DELL)};
    if (!*tranca) return {Tentativa::TrancaOcupada, std::string(SEM_TRANCA_DELL)};
    // Stays Dispensado when the record, read again under the lock, was closed or replaced since
    // the first look; the lock is released whatever the outcome.
    ResultadoTentativa r{Tentativa::Dispensado, {}};
    if (auto s = arq.ler_sessao(); aberta_com(s, ticket)) {
        s->encerrar("dell");
        if (auto g = arq.gravar_sessao(*s); !g) {
            r = {Tentativa::Falhou, std::string(GRAVANDO_DELL) + g.erro().texto()};
        } else {
            r = {Tentativa::Gravado, {}};
        }
    }
    (*tranca)->soltar();
    return r;
}

void EncerramentoDell::pedir(uint32_t ticket, Relogio::time_point agora) {
    if (ticket_ == ticket) return;
    ticket_ = ticket;
    pendente_ = true;
    proxima_ = agora;
    ocupada_desde_.reset();
    falha_contada_ = false;
    ultimo_aviso_.clear();
}

std::optional<EncerramentoDell::Relogio::time_point> EncerramentoDell::proxima() const {
    if (!pendente_) return std::nullopt;
    return proxima_;
}

std::optional<LinhaDell> EncerramentoDell::registrar(const ResultadoTentativa& r, Relogio::time_point agora) {
    if (!pendente_) return std::nullopt;
    const bool falhou_antes = falha_contada_;
    switch (r.tipo) {
        case Tentativa::Gravado:
        case Tentativa::Dispensado:
            pendente_ = false;
            ocupada_desde_.reset();
            falha_contada_ = false;
            // Only a write that ends a logged streak is told: the WARN must not stay the
            // last word on it.
            if (r.tipo == Tentativa::Gravado && falhou_antes) {
                return LinhaDell{diario::Nivel::Info, std::string(DELL_GRAVADO), {{"ticket", std::to_string(*ticket_)}}};
            }
            return std::nullopt;
        case Tentativa::TrancaOcupada:
            ultimo_aviso_ = r.aviso;
            // The first busy answer of a streak starts its wait. E.g. a lock busy from t = 0 is
            // retried every PASSO_TRANCA, and the first try at or after ESPERA_TRANCA falls
            // through as a failure: the WARN goes out and later tries come INTERVALO apart, even
            // while the lock is still busy.
            if (!ocupada_desde_) ocupada_desde_ = agora;
            // Within the lock's wait the holder is given its moment, as any waiter gives it.
            if (!falha_contada_ && agora - *ocupada_desde_ < ESPERA_TRANCA) {
                proxima_ = agora + PASSO_TRANCA;
                return std::nullopt;
            }
            break;
        case Tentativa::Falhou:
            ultimo_aviso_ = r.aviso;
            ocupada_desde_.reset();
            break;
    }
    proxima_ = agora + INTERVALO;
    if (falha_contada_) return std::nullopt;
    falha_contada_ = true;
    return LinhaDell{diario::Nivel::Warn, r.aviso, {}};
}

std::optional<LinhaDell> EncerramentoDell::ao_parar() const {
    // A line is owed only when a busy lock was heard but its wait had not yet run out, so no WARN
    // went out.
    if (!pendente_ || falha_contada_ || ultimo_aviso_.empty()) return std::nullopt;
    return LinhaDell{diario::Nivel::Warn, ultimo_aviso_, {}};
}

}  // namespace zarvo::servidor
