#include "desfecho_rdp.hpp"

namespace zarvo::servidor::rdp {

namespace {

// The closing FIN takes one sequence number, and the kernel counts it with the data.
constexpr uint64_t FIN = 1;

bool sem_nada_apos_x224(const Andamento& a) {
    const uint64_t x224 = a.bytes_x224.value_or(0);
    return a.bytes_recebidos <= x224 + FIN;
}

Erro com_texto_freerdp(std::string_view erro_freerdp, std::string_view contexto) {
    return Erro(erro_freerdp.empty() ? std::string("conexao encerrada") : std::string(erro_freerdp))
        .contexto(std::string(contexto));
}

}  // namespace

std::string texto_erro_freerdp(uint32_t codigo, const char* descricao, const char* nome) {
    if (codigo == 0) return {};
    std::string s = descricao && *descricao ? descricao : "erro do FreeRDP";
    if (nome && *nome) s += std::string(" (") + nome + ")";
    return s;
}

Vazio desfecho_da_falha(const Andamento& a, bool nla, std::string_view erro_freerdp) {
    if (a.credencial_recusada) return Erro(std::string(TEXTO_CREDENCIAL)).contexto("login TLS recusado");
    if (a.ativado) {
        if (a.fim_do_cliente) return {};
        return com_texto_freerdp(erro_freerdp, "conexao RDP caiu");
    }
    if (nla && a.hash_ntlm && !a.licenca) {
        if (erro_freerdp.empty()) return Erro(std::string(TEXTO_NTLM));
        return Erro(std::string(erro_freerdp)).contexto(std::string(TEXTO_NTLM));
    }
    if (a.negociacao_recusada) return Erro(std::string(TEXTO_NEGOCIACAO)).contexto("aperto de mao RDP");
    if (!a.hash_ntlm && !a.licenca && sem_nada_apos_x224(a)) return Erro(std::string(TEXTO_SONDA));
    return com_texto_freerdp(erro_freerdp, "aperto de mao RDP");
}

std::optional<uint32_t> tamanho_tpkt(std::span<const uint8_t> inicio) {
    if (inicio.size() < 4 || inicio[0] != 3) return std::nullopt;
    return (static_cast<uint32_t>(inicio[2]) << 8) | inicio[3];
}

}  // namespace zarvo::servidor::rdp
