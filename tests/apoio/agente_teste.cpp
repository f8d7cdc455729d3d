/*
 * Runs zarvo-agente as a child process for tests and reads back what it leaves in its folders.
 * iniciar() builds the environment and launches the agent through a shell that appends its
 * standard error to a file. It then reads output lines until the certificate fingerprint appears,
 * loads the credentials from acesso.json and polls agente.log for the ready line. eventos, evento
 * and esperar_evento reread acessos.jsonl on each call, so they see the file as it is at that
 * moment. gravar_ativo writes a session record while holding the data folder's lock.
 */
#include "apoio/agente_teste.hpp"

#include <fstream>
#include <sstream>

#include "apoio/espera.hpp"
#include "sessao_arquivos.hpp"
#include "tempo.hpp"

namespace zarvo::teste {

AgenteTeste::AgenteTeste(std::string display) : display_(std::move(display)), porta_(porta_livre()) {}

::testing::AssertionResult AgenteTeste::iniciar() {
    using namespace std::chrono_literals;
    // This run's lines of the log come after what is there now.
    const std::size_t antes = log().size();
    Processo::Opcoes o;
    o.ambiente = {{"ZARVO_PASTA", pasta_.caminho().string()},
                  {"ProgramData", std::nullopt},
                  {"XDG_RUNTIME_DIR", runtime_.caminho().string()},
                  {"DISPLAY", display_}};
    // Variables from definir_ambiente are assigned after the defaults, so one with the same name
    // replaces the default.
    for (const auto& [nome, valor] : ambiente_) o.ambiente[nome] = valor;
    // Standard error to a file of its own; the shell replaces itself with the agent, so the
    // process's pid is the agent's.
    processo_.reset();
    // In the shell, $0 is the errors file and $@ is the agent's command line; >> appends, so a
    // restarted agent's errors follow the earlier run's in the same file.
    processo_ = std::make_unique<Processo>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", (saidas_ / "erros").string(),
                                 (pasta_binarios() / "zarvo-agente").string(), "--escutar",
                                 "127.0.0.1:" + std::to_string(porta_)},
        o);
    impressao_.clear();
    // Reads output lines, waiting up to 30 seconds for each, until the fingerprint line; the loop
    // also ends as soon as ler_linha gives nothing.
    while (auto linha = processo_->ler_linha(30s)) {
        const auto i = linha->find("(FreeRDP)");
        if (i != std::string::npos) {
            // 9 is the length of "(FreeRDP)"; the first whitespace-separated word after it is
            // taken as the fingerprint.
            std::istringstream in(linha->substr(i + 9));
            in >> impressao_;
            break;
        }
    }
    if (impressao_.empty()) {
        return ::testing::AssertionFailure() << "sem a impressao no banner; erros: " << erros() << "\nlog: " << log();
    }
    try {
        // A missing key, a wrong type or bad JSON throws, and the exception becomes a failure
        // naming acesso.json.
        const auto acesso = nlohmann::json::parse(ler(pasta_ / "acesso.json"));
        usuario_ = acesso.at("usuario").get<std::string>();
        senha_ = acesso.at("senha").get<std::string>();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "acesso.json: " << e.what();
    }
    // The server is up once the log says so.
    const bool no_ar = esperar_que(
        [&] {
            const auto texto = log();
            // Searches only from where the log ended before this launch; if the log is now shorter
            // than that, it was replaced, and the search starts at 0.
            return texto.find("Zarvo agente no ar", texto.size() >= antes ? antes : 0) != std::string::npos;
        },
        30s);
    if (!no_ar) return ::testing::AssertionFailure() << "o agente nao ficou no ar; erros: " << erros() << "\nlog: " << log();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AgenteTeste::gravar_ativo(uint32_t ticket) { return teste::gravar_ativo(pasta(), ticket); }

std::string AgenteTeste::log() const { return ler_ou_vazio(pasta_ / "agente.log"); }

std::string AgenteTeste::erros() const { return ler_ou_vazio(saidas_ / "erros"); }

std::vector<nlohmann::json> AgenteTeste::eventos() const { return eventos_na_pasta(pasta()); }

// Returns the first record, in file order, whose "evento" field equals nome; records that are not
// objects are skipped.
std::optional<nlohmann::json> AgenteTeste::evento(const std::string& nome) const {
    for (auto& e : eventos())
        if (e.is_object() && e.value("evento", "") == nome) return e;
    return std::nullopt;
}

std::optional<nlohmann::json> AgenteTeste::esperar_evento(const std::string& nome,
                                                          std::chrono::milliseconds prazo) const {
    std::optional<nlohmann::json> e;
    // The poll's own result is dropped: e holds the last lookup, which is empty if the time ran
    // out.
    esperar_que([&] { return (e = evento(nome)).has_value(); }, prazo);
    return e;
}

::testing::AssertionResult gravar_ativo(const std::filesystem::path& pasta, uint32_t ticket, Opcoes opcoes) {
    Arquivos arq(pasta);
    // The lock lives until the function returns, so it covers the write of the session.
    auto tranca = arq.abrir_tranca();
    if (!tranca) return ::testing::AssertionFailure() << tranca.erro().texto();
    Sessao s;
    s.ticket = ticket;
    s.modo = Modo::master;
    s.opcoes = opcoes;
    // The operator and the mode are fixed; inicio and ativo_desde get the same timestamp.
    s.operador = "ana";
    s.inicio = agora_rfc3339();
    s.estado = EstadoSessao::ATIVO;
    s.ativo_desde = s.inicio;
    if (auto r = arq.gravar_sessao(s); !r) return ::testing::AssertionFailure() << r.erro().texto();
    return ::testing::AssertionSuccess();
}

std::vector<nlohmann::json> eventos_na_pasta(const std::filesystem::path& pasta) {
    std::vector<nlohmann::json> r;
    std::ifstream f(pasta / "acessos.jsonl");
    for (std::string linha; std::getline(f, linha);) {
        // Parsing without exceptions turns a bad or half-written line into a discarded value,
        // which is then skipped.
        auto e = nlohmann::json::parse(linha, nullptr, false);
        if (!e.is_discarded()) r.push_back(std::move(e));
    }
    return r;
}

}  // namespace zarvo::teste
