// The serving loop of the thread "servidor": the listener, then one poll() loop that admits
// or refuses each accepted socket, runs one connection at a time with its handshake limit,
// and books the end of each connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "arquivo.hpp"
#include "endereco.hpp"
#include "erro.hpp"
#include "fonte_tela.hpp"
#include "limite_recusas.hpp"
#include "servidor.hpp"

namespace zarvo::servidor {

// One connection run (the FreeRDP side implements it). Destroying it abandons the run:
// the socket is shut down and the connection thread joined.
class Execucao {
public:
    virtual ~Execucao() = default;
    virtual int descritor_fim() const = 0;  // eventfd, readable once the run has completed
    virtual Vazio desfecho() = 0;           // the outcome, after descritor_fim is readable
};
using IniciarExecucao = std::function<Resultado<std::unique_ptr<Execucao>>(ConexaoAceita)>;

// Time from admission to the first screen request.
inline constexpr std::chrono::milliseconds LIMITE_APERTO = std::chrono::seconds(30);
// The outcome of a connection that did not ask for the screen in time.
inline constexpr std::string_view APERTO_ESGOTADO = "aperto de mao passou de 30 s";
// Pause after a failed accept.
inline constexpr std::chrono::milliseconds PAUSA_ACCEPT{200};
// The outcome of a connection that the agent's stop ended.
inline constexpr std::string_view AGENTE_PARADO = "agente parado";

// A non-blocking listening TCP socket on the address (IPv4 or IPv6); the error carries
// "escutando em " and the address.
Resultado<arquivo::Descritor> abrir_escuta(const Endereco& endereco);

// The serving loop on a listening socket, which it owns: runs until `parar` (a descriptor,
// -1 for never; it is not read) becomes readable. Then it stops in order: the listener is
// closed, so further connections are refused; a run still going is abandoned (its thread
// ends and lets go of the keys it held) and the connection's end is booked with the outcome
// AGENTE_PARADO; a close by "dell" still pending gets one last try, without waiting for
// canal.lock. `limite_aperto` is LIMITE_APERTO except in tests, and so are the bounds
// on the refusals written one by one (limite_recusas.hpp; the rest are summed up in a WARN
// line RECUSAS_CONTADAS once a window).
void servir_conexoes(arquivo::Descritor escuta, std::shared_ptr<Estado> estado, std::shared_ptr<Efeitos> efeitos,
                     IniciarExecucao iniciar, std::chrono::milliseconds limite_aperto = LIMITE_APERTO,
                     int parar = -1, LimitesRecusa limites_recusa = {});

// The WARN line with the refusals of a window that were counted and not written.
inline constexpr std::string_view RECUSAS_CONTADAS = "recusas contadas sem registro no acessos.jsonl";

}  // namespace zarvo::servidor
