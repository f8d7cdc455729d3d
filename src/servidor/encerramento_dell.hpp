// The "dell" close of the session record after "Encerrar". It is made as soon as the
// server thread learns of the press, before the connection's farewell, and when it cannot
// be made (the lock held by someone else, a full disk, a read-only folder) it is tried again
// for as long as the record still holds that ticket open. No try ever waits: the server
// thread keeps admitting, booking ends and stopping meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "diario.hpp"
#include "sessao_arquivos.hpp"

namespace zarvo::servidor {

inline constexpr std::string_view SEM_TRANCA_DELL = "nao consegui a tranca pra marcar ENCERRADO dell";
inline constexpr std::string_view GRAVANDO_DELL = "gravando ENCERRADO dell: ";
inline constexpr std::string_view DELL_GRAVADO = "ENCERRADO dell gravado";

// What one try found.
enum class Tentativa {
    Gravado,        // the record is ENCERRADO by "dell" now
    Dispensado,     // nothing to write: no record, another ticket, or already ENCERRADO
    TrancaOcupada,  // canal.lock is held, fresh, by someone else
    Falhou,         // the lock could not be made or the record not written
};

struct ResultadoTentativa {
    Tentativa tipo;
    std::string aviso;  // the WARN line of a failure
};

// One try: the record looked at, then the lock taken without waiting, the record read again
// and closed by "dell" when it still holds that ticket open.
ResultadoTentativa tentar_encerrado_dell(const Arquivos& arq, uint32_t ticket);

// A line for the diagnostic log.
struct LinhaDell {
    diario::Nivel nivel;
    std::string mensagem;
    diario::Campos campos;
};

// When the tries are due and what of them is logged: a lock held by someone else is waited
// for as Arquivos::abrir_tranca waits (every 50 ms, 5 s), and only then counts as a failure;
// after a failure the next try comes INTERVALO later. A streak of failures is logged once,
// at its first failure, and its end by a write too.
class EncerramentoDell {
public:
    using Relogio = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds PASSO_TRANCA = Arquivos::PAUSA_TRANCA;
    static constexpr std::chrono::milliseconds ESPERA_TRANCA = Arquivos::ESPERA_TRANCA;
    static constexpr std::chrono::milliseconds INTERVALO = std::chrono::seconds(2);

    // The press for this ticket: a try is due at once. The ticket already asked for (pending
    // or written) changes nothing.
    void pedir(uint32_t ticket, Relogio::time_point agora);
    bool pendente() const { return pendente_; }
    // When the next try is due; nothing when none is pending.
    std::optional<Relogio::time_point> proxima() const;
    bool devida(Relogio::time_point agora) const { return pendente_ && agora >= proxima_; }
    std::optional<uint32_t> ticket() const { return ticket_; }

    // The outcome of the try made at `agora`, and the line to log, if any.
    std::optional<LinhaDell> registrar(const ResultadoTentativa& r, Relogio::time_point agora);
    // The server stops with the close still pending: a failure not yet told is told now.
    std::optional<LinhaDell> ao_parar() const;

private:
    std::optional<uint32_t> ticket_;
    bool pendente_ = false;
    Relogio::time_point proxima_{};
    std::optional<Relogio::time_point> ocupada_desde_;  // the lock's wait of this streak
    bool falha_contada_ = false;                        // this streak has been logged
    std::string ultimo_aviso_;                          // the last failure's line
};

}  // namespace zarvo::servidor
