/*
 * Connects the test RDP client to an access served by an AgenteTeste and finds that agent's logged
 * events by ticket. conectar_no_acesso chains these steps: it connects, waits for the ticket's
 * inicio event, then waits for the first screen update.
 */
#include "acesso_rdp.hpp"

#include <gtest/gtest.h>

#include "apoio/espera.hpp"

namespace zarvo::teste {

OpcoesClienteRdp opcoes_do_agente(const AgenteTeste& agente, int largura, int altura) {
    OpcoesClienteRdp o;
    o.porta = agente.porta();
    o.usuario = agente.usuario();
    o.senha = agente.senha();
    o.impressao = agente.impressao();
    o.largura = largura;
    o.altura = altura;
    return o;
}

std::optional<nlohmann::json> evento_do_ticket(const AgenteTeste& agente, const std::string& nome, uint32_t ticket) {
    for (auto& e : agente.eventos())
        if (e.value("evento", "") == nome && e.value("ticket", 0u) == ticket) return e;
    return std::nullopt;
}

std::optional<nlohmann::json> esperar_evento_do_ticket(const AgenteTeste& agente, const std::string& nome,
                                                       uint32_t ticket, std::chrono::milliseconds prazo) {
    std::optional<nlohmann::json> e;
    // The assignment inside the predicate keeps the last lookup, so the record found is returned
    // without a second search.
    esperar_que([&] { return (e = evento_do_ticket(agente, nome, ticket)).has_value(); }, prazo);
    return e;
}

std::unique_ptr<ClienteRdp> conectar_no_acesso(const AgenteTeste& agente, const OpcoesClienteRdp& o, uint32_t ticket) {
    auto c = std::make_unique<ClienteRdp>(o);
    auto r = c->conectar();
    EXPECT_TRUE(r) << r.erro().texto() << "\n" << agente.log();
    if (!r) return nullptr;
    if (!esperar_evento_do_ticket(agente, "inicio", ticket)) {
        ADD_FAILURE() << "sem inicio do ticket " << ticket << "\n" << agente.log();
        return nullptr;
    }
    // The client is still returned if no update comes within 20 s; only the expectation fails.
    EXPECT_TRUE(esperar_que([&] { return c->contadores().atualizacoes > 0; }, std::chrono::seconds(20)));
    return c;
}

}  // namespace zarvo::teste
