// estado and fechar: an access named by its ticket.
#include "canal_estado.hpp"

#include "sessao_arquivos.hpp"
#include "texto.hpp"

namespace zarvo::canal {

namespace {

// Accepts 1 to 32 characters, each a lowercase ASCII letter or an underscore: "sem_rede" passes,
// while "" and "Rede" fail.
bool motivo_valido(std::string_view motivo) {
    if (motivo.empty() || motivo.size() > 32) return false;
    for (const char c : motivo) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

// Reports only a word from the fixed list below. A missing or unlisted encerrado_por is reported
// as "erro", so estado never echoes arbitrary recorded text.
std::string_view quem_encerrou(const Sessao& s) {
    static constexpr std::string_view conhecidos[] = {"mac", "dell", "rede", "erro", "recusado", "sem_resposta"};
    if (s.encerrado_por) {
        for (const auto palavra : conhecidos) {
            if (*s.encerrado_por == palavra) return palavra;
        }
    }
    return "erro";
}

}  // namespace

std::optional<uint32_t> ler_ticket(std::string_view texto) {
    // The length is checked before parsing, so "0000001" is refused even though its value fits
    // under 999999.
    if (texto.size() > 6) return std::nullopt;
    const auto valor = texto::ler_digitos(texto, 999999);
    if (!valor) return std::nullopt;
    return static_cast<uint32_t>(*valor);
}

Saida estado(const Argumentos& argumentos, const std::filesystem::path& pasta) {
    const auto ticket = ler_ticket(argumentos[0]);
    if (!ticket) return falha("ticket");
    const auto s = Arquivos(pasta).ler_sessao();
    // With no session recorded, the reply is DESCONHECIDO whatever the ticket, not an error.
    if (!s) return linhas({"DESCONHECIDO"});
    // A ticket for another session gets the same error word as a malformed ticket.
    if (s->ticket != *ticket) return falha("ticket");
    switch (s->estado) {
        case EstadoSessao::AGUARDANDO: return linhas({"AGUARDANDO"});
        case EstadoSessao::ATIVO: return linhas({"ATIVO"});
        case EstadoSessao::ENCERRADO: break;
    }
    return linhas({"ENCERRADO " + std::string(quem_encerrou(*s))});
}

Saida fechar(const Argumentos& argumentos, const std::filesystem::path& pasta) {
    const auto ticket = ler_ticket(argumentos[0]);
    if (!ticket) return falha("ticket");
    if (!motivo_valido(argumentos[1])) return falha("motivo");
    const Arquivos arquivos(pasta);
    // The lock lives until the function returns, so the read, the change and the write below all
    // happen while it is held.
    auto tranca = arquivos.abrir_tranca();
    if (!tranca) return falha("interno_tranca");
    auto s = arquivos.ler_sessao();
    if (!s || s->ticket != *ticket) return falha("ticket");
    // Closing an already closed session answers OK again and leaves its recorded closer untouched.
    if (s->estado == EstadoSessao::ENCERRADO) return linhas({"OK"});
    // The reason is checked but not recorded: a close from the remote side is always "mac".
    s->encerrar("mac");
    if (!arquivos.gravar_sessao(*s)) return falha("interno_gravar");
    return linhas({"OK"});
}

}  // namespace zarvo::canal
