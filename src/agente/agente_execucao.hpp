// The agent's run once it is the only agent of its session: the stop signals, the heartbeat,
// the suporte watcher, the event log, the server state, the thread "servidor", then the
// windows' message loop on the main thread, and the orderly stop that follows it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "agente_inicio.hpp"
#include "aviso.hpp"
#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "erro.hpp"

namespace zarvo::agente {

// Exit status when the suporte watcher's thread cannot be started.
inline constexpr int SAIDA_SEM_PEDIDO = 101;

// How long the run waits for the server's orderly stop before it goes on without it.
inline constexpr std::chrono::milliseconds PRAZO_PARADA = std::chrono::seconds(5);

// The windows' message loop (aviso_x11::rodar_janela): given the server state for
// "Encerrar" and the descriptor that asks it to stop, it returns success when asked to
// stop, else an error.
using LacoJanelas = std::function<Vazio(std::shared_ptr<Encerravel> estado, int parar)>;

// Runs `laco` on the calling thread with SIGTERM and SIGINT as its stop. However the loop
// ends, the server first stops (no more admissions, the served connection ended and booked
// as dropped by "agente parado", the block lifted, held keys released; waited for up to
// PRAZO_PARADA) and no-ar goes. Success after a stop signal; the loop's error otherwise,
// and the error of a step of the start, with no-ar gone (also before a server that cannot
// be set up ends the process). Must be called before any other thread of the process starts.
Vazio rodar(const std::filesystem::path& pasta, const Argumentos& argumentos, dados::Acesso acesso,
            dados::Identidade identidade, LacoJanelas laco);

}  // namespace zarvo::agente
