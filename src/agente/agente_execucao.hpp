// The agent's run once it is the only agent of its session: the heartbeat, the suporte
// watcher, the event log, the server state, the thread "servidor", then the windows'
// message loop on the main thread.
#pragma once

#include <filesystem>

#include "agente_inicio.hpp"
#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "erro.hpp"

namespace zarvo::agente {

// Exit status when the suporte watcher's thread cannot be started.
inline constexpr int SAIDA_SEM_PEDIDO = 101;

// Returns only with an error: the message loop ended ("a janela do aviso fechou"), a
// window could not be made, or a step of the start failed. no-ar is gone by then, unless
// the server thread ended the process itself.
Vazio rodar(const std::filesystem::path& pasta, const Argumentos& argumentos, dados::Acesso acesso,
            dados::Identidade identidade);

}  // namespace zarvo::agente
