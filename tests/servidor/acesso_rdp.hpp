// Our RDP client on an access served by the agent itself (AgenteTeste): the options that
// reach it, a client connected once its access has started, and the events of one ticket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"

namespace zarvo::teste {

// The class of the notice's window.
inline constexpr const char* AVISO = "ZarvoAvisoAcesso";

// The agent's port, credentials and fingerprint, for a desktop of this size.
OpcoesClienteRdp opcoes_do_agente(const AgenteTeste& agente, int largura, int altura);

// The first record of this kind for this ticket.
std::optional<nlohmann::json> evento_do_ticket(const AgenteTeste& agente, const std::string& nome, uint32_t ticket);
// Polls until there is one.
std::optional<nlohmann::json> esperar_evento_do_ticket(const AgenteTeste& agente, const std::string& nome,
                                                       uint32_t ticket,
                                                       std::chrono::milliseconds prazo = std::chrono::seconds(30));

// A client connected with `o`, once the access of this ticket has started (its "inicio" is
// in the log) and its first picture came (the connection is active and its input counts).
// Null, with the failure added to the test, when either does not come.
std::unique_ptr<ClienteRdp> conectar_no_acesso(const AgenteTeste& agente, const OpcoesClienteRdp& o, uint32_t ticket);

}  // namespace zarvo::teste
