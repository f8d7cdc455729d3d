// The server state shared by the server thread, the display source and the notice's
// "Encerrar" button: the slot of the connection being served, the busy flag, and the
// admission gate that every accepted socket passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "arquivo.hpp"
#include "aviso.hpp"
#include "despertador.hpp"
#include "endereco.hpp"
#include "erro.hpp"
#include "registro.hpp"
#include "sessao.hpp"
#include "sessao_arquivos.hpp"

namespace zarvo::servidor {

inline constexpr std::string_view ALVO = "zarvo_agente::servidor";

// One stored wake-up (a Despertador): acordar() from any thread; the descriptor is
// readable while a wake-up is pending; consumir() takes it. A second acordar() while one
// is pending changes nothing. Whether it was ever woken stays known after the wake-up is
// taken: the connection's own loop ends on that, whichever stream took it.
class SinalFim {
public:
    // Opens the eventfd; see valido() for the rare case that the system refuses one.
    SinalFim();
    SinalFim(const SinalFim&) = delete;
    SinalFim& operator=(const SinalFim&) = delete;

    // A new signal, or the system's error when no eventfd can be had.
    static Resultado<std::shared_ptr<SinalFim>> criar();

    void acordar();
    // True when a wake-up was pending (it is gone now).
    bool consumir() { return despertador_.consumir(); }
    // True from the first acordar() on, for good.
    bool acordado() const { return acordado_.load(); }
    int descritor() const { return despertador_.descritor(); }
    bool valido() const { return despertador_.valido(); }
    // errno of the failed eventfd, 0 when valid.
    int erro_criacao() const { return erro_; }

private:
    Despertador despertador_;
    int erro_ = 0;
    std::atomic<bool> acordado_{false};
};

// The connection being served.
struct Conexao {
    Sessao sessao;  // as read at admission, ATIVO
    Endereco par;
    std::optional<std::chrono::steady_clock::time_point> inicio_tela;  // set at the first screen request
    std::shared_ptr<SinalFim> sinal_fim;
    bool pelo_pc = false;
};

// An admitted socket, handed to the connection's run.
struct ConexaoAceita {
    arquivo::Descritor tcp;  // TCP_NODELAY set (or the attempt ignored)
    Endereco par;
    Sessao sessao;
    // The Conexao's: the run watches it too, so "Encerrar" ends the connection even when no
    // stream is there to take the wake-up.
    std::shared_ptr<SinalFim> sinal_fim;
};

class Estado : public Encerravel {
public:
    Estado(std::shared_ptr<Arquivos> arq, std::unique_ptr<dados::Registro> registro);
    Estado(const Estado&) = delete;
    Estado& operator=(const Estado&) = delete;

    dados::Registro& registro() { return *registro_; }
    Arquivos& arq() { return *arq_; }
    // Guards conexao().
    std::mutex& trava_conexao() { return trava_; }
    std::optional<Conexao>& conexao() { return conexao_; }
    // Set from admission until the end of that connection is booked; written on the server
    // thread only.
    std::atomic<bool>& ocupado() { return ocupado_; }

    // The notice's "Encerrar": once the screen has started, marks the connection as ended
    // at the PC, wakes its update streams and the server thread (descritor_pc), and bars
    // the access's ticket from admission; before that, nothing.
    void encerrar_pelo_pc() override;

    // Readable once "Encerrar" has been pressed since the last consumir_pc(); -1 when no
    // eventfd could be had (the server thread then learns of the press at the end only).
    int descritor_pc() const { return pressionado_.descritor(); }
    void consumir_pc() { (void)pressionado_.consumir(); }

    // Whether a record of this ticket is barred: it was ended at the PC, whatever
    // sessao.json still says. A record of another ticket lifts the bar.
    bool barrado(uint32_t ticket_do_registro);

private:
    std::unique_ptr<dados::Registro> registro_;
    std::shared_ptr<Arquivos> arq_;
    std::mutex trava_;
    std::optional<Conexao> conexao_;
    std::atomic<bool> ocupado_{false};
    SinalFim pressionado_;
    // The ticket ended at the PC, or SEM_BARRA.
    static constexpr int64_t SEM_BARRA = -1;
    std::atomic<int64_t> barrado_{SEM_BARRA};
};

// Refusal reasons of the admission gate (the event field "motivo").
inline constexpr std::string_view OCUPADO = "ocupado";
inline constexpr std::string_view SEM_ACESSO_ATIVO = "sem_acesso_ativo";

// The admitted record, or the reason of the refusal (one of the two texts above).
using Admissao = std::variant<Sessao, std::string_view>;

// Busy first (no file read then), then sessao.json, which must be ATIVO and not hold a
// ticket ended at the PC (refused as not active: its close by "dell" may still be pending).
Admissao admitir(Estado& estado);

}  // namespace zarvo::servidor
