#include "canal_abrir.hpp"

#include <thread>

#include "arquivo.hpp"
#include "dados.hpp"
#include "texto.hpp"

namespace zarvo::canal {

namespace {

constexpr std::chrono::seconds ESPERA_RESPOSTA{60};
constexpr std::chrono::milliseconds PAUSA_ESPERA{200};
// A waiting record older than this has no live wait behind it: a wait ends 60 s after
// its ticket line, and phase 2 may wait up to 5 s more for the lock; the rest is margin
// for a slow machine.
constexpr std::chrono::seconds PEDIDO_ORFAO{90};

enum class FimDaEspera { Sim, Nao, Prazo, Mudou };

bool operador_valido(std::string_view nome) {
    if (nome.empty() || nome.size() > 48) return false;
    for (const char c : nome) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '.' || c == '_' || c == '@';
        if (!ok) return false;
    }
    return true;
}

// A waiting record that no live wait can own: its owner died or was killed long ago, or
// its start lies so far ahead of the clock that no run of this machine wrote it lately.
bool pedido_orfao(const Sessao& s, Momento agora) {
    if (s.estado != EstadoSessao::AGUARDANDO) return false;
    const auto inicio = ler_rfc3339(s.inicio);
    if (!inicio) return false;
    const auto idade = intervalo(*inicio, agora);
    return idade > PEDIDO_ORFAO || idade < -PEDIDO_ORFAO;
}

FimDaEspera esperar(const Arquivos& arquivos, uint32_t ticket) {
    const auto prazo = std::chrono::steady_clock::now() + ESPERA_RESPOSTA;
    for (;;) {
        if (auto r = ler_resposta(arquivos, ticket)) return *r == Resposta::Sim ? FimDaEspera::Sim : FimDaEspera::Nao;
        const auto s = arquivos.ler_sessao();
        if (!s || s->ticket != ticket || s->estado != EstadoSessao::AGUARDANDO) return FimDaEspera::Mudou;
        if (std::chrono::steady_clock::now() >= prazo) return FimDaEspera::Prazo;
        std::this_thread::sleep_for(PAUSA_ESPERA);
    }
}

// Phase 2: records the outcome under the lock and gives the final line, or a fault.
Saida registrar_desfecho(const Arquivos& arquivos, uint32_t ticket, FimDaEspera fim, std::string linha_ticket) {
    auto tranca = arquivos.abrir_tranca();
    if (!tranca) return falha("interno_tranca");
    auto s = arquivos.ler_sessao();
    if (s && s->ticket == ticket && s->estado == EstadoSessao::AGUARDANDO) {
        switch (fim) {
            case FimDaEspera::Sim:
                s->estado = EstadoSessao::ATIVO;
                s->ativo_desde = agora_rfc3339();
                break;
            case FimDaEspera::Nao: s->encerrar("recusado"); break;
            case FimDaEspera::Prazo: s->encerrar("sem_resposta"); break;
            case FimDaEspera::Mudou: break;
        }
        if (!arquivos.gravar_sessao(*s)) return falha("interno_gravar");
    }
    tranca->soltar();
    std::string final = "RECUSADO";
    if (s && s->ticket == ticket) {
        if (s->estado == EstadoSessao::ATIVO) {
            final = "AUTORIZADO";
        } else if (s->encerrado_por == "sem_resposta") {
            final = "SEM_RESPOSTA";
        }
    }
    return linhas({std::move(linha_ticket), final});
}

}  // namespace

std::optional<Resposta> ler_resposta(const Arquivos& arquivos, uint32_t ticket) {
    const auto caminho = arquivos.caminho_resposta();
    auto conteudo = arquivo::ler_limitado(caminho, arquivo::LIMITE_PADRAO);
    if (!conteudo) {
        // A file too large to be an answer is consumed like any unusable one.
        if (conteudo.erro().numero() == 0) remover_arquivo(caminho);
        return std::nullopt;
    }
    if (!texto::utf8_valido(*conteudo)) return std::nullopt;
    remover_arquivo(caminho);
    return resposta_do_texto(*conteudo, ticket);
}

std::optional<Resposta> resposta_do_texto(std::string_view conteudo, uint32_t ticket) {
    if (!texto::utf8_valido(conteudo)) return std::nullopt;
    const auto palavras = texto::dividir_palavras(conteudo);
    if (palavras.size() < 2) return std::nullopt;
    if (texto::ler_u32(palavras[0]) != ticket) return std::nullopt;
    if (palavras[1] == "sim") return Resposta::Sim;
    if (palavras[1] == "nao") return Resposta::Nao;
    return std::nullopt;
}

Saida abrir(const Argumentos& argumentos, const std::filesystem::path& pasta) {
    Modo modo;
    if (argumentos[0] == "master") {
        modo = Modo::master;
    } else if (argumentos[0] == "suporte") {
        modo = Modo::suporte;
    } else {
        return falha("modo");
    }
    const auto opcoes = Opcoes::de_letras(argumentos[1]);
    if (!opcoes) return falha("opcoes");
    if (!operador_valido(argumentos[2])) return falha("operador");
    if (agente_no_ar(pasta) == EstadoAgente::ForaDoAr) return linhas({"SEM_SESSAO"});

    const Arquivos arquivos(pasta);
    auto tranca = arquivos.abrir_tranca();
    if (!tranca) return falha("interno_tranca");
    auto atual = arquivos.ler_sessao();
    if (atual && atual->estado != EstadoSessao::ENCERRADO) {
        if (!pedido_orfao(*atual, agora_momento())) return linhas({"OCUPADO"});
        atual->encerrar("sem_resposta");
        if (!arquivos.gravar_sessao(*atual)) return falha("interno_gravar");
    }
    const auto ticket = arquivos.proximo_ticket(atual);
    if (!ticket) return falha("interno_ticket");
    remover_arquivo(arquivos.caminho_resposta());
    remover_arquivo(arquivos.caminho_encerrar());

    Sessao nova;
    nova.ticket = *ticket;
    nova.modo = modo;
    nova.opcoes = *opcoes;
    nova.operador = argumentos[2];
    nova.inicio = agora_rfc3339();
    if (modo == Modo::master) {
        nova.estado = EstadoSessao::ATIVO;
        nova.ativo_desde = nova.inicio;
    } else {
        nova.estado = EstadoSessao::AGUARDANDO;
    }
    if (!arquivos.gravar_sessao(nova)) return falha("interno_gravar");
    tranca->soltar();

    std::string linha_ticket = "TICKET " + std::to_string(*ticket);
    const bool impressa = imprimir_linha(linha_ticket);
    Saida saida;
    if (modo == Modo::master) {
        saida = linhas({std::move(linha_ticket), "AUTORIZADO"});
    } else {
        const auto fim = esperar(arquivos, *ticket);
        saida = registrar_desfecho(arquivos, *ticket, fim, std::move(linha_ticket));
        if (saida.codigo != 0) return saida;  // only the fault line is left to print
    }
    saida.impressas = impressa ? 1 : 0;
    return saida;
}

}  // namespace zarvo::canal
