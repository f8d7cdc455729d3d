/*
 * Reads /proc for CPU seconds and resident memory, and starts the agent for benchmarks. The
 * readers parse a process's stat and status files, and each thread's stat and schedstat.
 * AgenteBench::subir launches zarvo-agente on a free loopback port with its own data and runtime
 * folders. It reads the certificate fingerprint from the agent's output, waits for its log to say
 * it is up, reads the credentials it wrote and may write an ATIVO master record. A thread then
 * drains the agent's output until the destructor kills the agent and joins the thread.
 */
#include "agente_bench.hpp"

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "dados_acesso.hpp"
#include "sessao_arquivos.hpp"
#include "tempo.hpp"

namespace zarvo::bench {

using namespace std::chrono_literals;

namespace {

// utime + stime of a /proc stat line, in seconds; the name in parentheses may hold spaces.
double cpu_da_linha(const std::string& linha, std::string* nome) {
    // The last ')' ends the name, since the name may itself hold ')' and spaces: for "12 (a) b) S
    // ..." the name is "a) b".
    const auto abre = linha.find('(');
    const auto fecha = linha.rfind(')');
    if (abre == std::string::npos || fecha == std::string::npos || fecha < abre) return -1;
    if (nome) *nome = linha.substr(abre + 1, fecha - abre - 1);
    // Skipping ") " makes the first token field 3, so the counter starts at 3 and utime and stime
    // arrive at i equal to 14 and 15.
    std::istringstream in(linha.substr(fecha + 2));
    std::string campo;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> campo; ++i) {
        if (i == 14) utime = std::stoull(campo);
        if (i == 15) stime = std::stoull(campo);
    }
    // Clock ticks per second, read once; stat gives its times in ticks.
    static const double tique = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return static_cast<double>(utime + stime) / tique;
}

std::string primeira_linha(const std::string& caminho) {
    std::ifstream f(caminho);
    std::string linha;
    std::getline(f, linha);
    return linha;
}

}  // namespace

double cpu_processo(pid_t pid) {
    const std::string linha = primeira_linha("/proc/" + std::to_string(pid) + "/stat");
    // A stat that is empty or cannot be read, as for a process that has exited, gives -1.
    if (linha.empty()) return -1;
    return cpu_da_linha(linha, nullptr);
}

std::map<std::string, double> cpu_por_thread(pid_t pid) {
    std::map<std::string, double> r;
    const std::string pasta = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(pasta.c_str());
    if (!d) return r;
    while (dirent* e = ::readdir(d)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.') continue;
        const std::string tarefa = pasta + "/" + e->d_name;
        std::string nome;
        // stat supplies only the name here; a thread that vanished or whose stat cannot be parsed
        // is skipped.
        if (cpu_da_linha(primeira_linha(tarefa + "/stat"), &nome) < 0) continue;
        // schedstat's first field: nanoseconds on a CPU, far finer than stat's ticks.
        std::istringstream in(primeira_linha(tarefa + "/schedstat"));
        unsigned long long ns = 0;
        // Threads sharing a name add into one entry; a thread whose schedstat cannot be read adds
        // nothing.
        if (in >> ns) r[nome] += static_cast<double>(ns) * 1e-9;
    }
    ::closedir(d);
    return r;
}

double cpu_threads(pid_t pid) {
    double total = 0;
    for (const auto& [nome, s] : cpu_por_thread(pid)) total += s;
    return total;
}

long vmrss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string linha; std::getline(f, linha);) {
        // stol skips the spaces after "VmRSS:" and stops at " kB", so "VmRSS:    5120 kB" gives
        // 5120.
        if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
    }
    return -1;
}

Resultado<std::unique_ptr<AgenteBench>> AgenteBench::subir(const std::string& display, const std::string& nucleos,
                                                           const Opcoes& opcoes) {
    // Plain new, because the constructor is private.
    std::unique_ptr<AgenteBench> a(new AgenteBench());
    a->porta_ = teste::porta_livre();
    teste::Processo::Opcoes o;
    o.ambiente = {{"ZARVO_PASTA", a->pasta_.caminho().string()},
                  {"ProgramData", std::nullopt},
                  {"XDG_RUNTIME_DIR", a->runtime_.caminho().string()},
                  {"DISPLAY", display}};
    o.juntar_erros = true;
    std::vector<std::string> argumentos;
    // With a core list the agent is started under taskset -c, which confines it to those cores.
    if (!nucleos.empty()) argumentos = {"taskset", "-c", nucleos};
    argumentos.push_back(opcoes.programa.empty() ? (teste::pasta_binarios() / "zarvo-agente").string()
                                                 : opcoes.programa);
    argumentos.push_back("--escutar");
    argumentos.push_back("127.0.0.1:" + std::to_string(a->porta_));
    a->agente_ = std::make_unique<teste::Processo>(argumentos, o);

    std::string saida;
    // Reads output lines, each waited for up to 30 s, until one carries "(FreeRDP)"; the word
    // right after that 9-character marker is the fingerprint. The lines read go into the error
    // text if the marker never comes.
    while (auto linha = a->agente_->ler_linha(30s)) {
        saida += *linha + "\n";
        const auto i = linha->find("(FreeRDP)");
        if (i != std::string::npos) {
            std::istringstream in(linha->substr(i + 9));
            in >> a->impressao_;
            break;
        }
    }
    if (a->impressao_.empty()) return Erro("o agente nao mostrou a impressao do certificado:\n" + saida);
    const auto registro = a->pasta_ / "agente.log";
    bool no_ar = false;
    // Up to 300 checks, 100 ms apart (about 30 s), for the log line saying the agent is up.
    for (int i = 0; i < 300 && !no_ar; ++i) {
        std::error_code e;
        no_ar = std::filesystem::exists(registro, e) &&
                teste::ler(registro).find("Zarvo agente no ar") != std::string::npos;
        if (!no_ar) std::this_thread::sleep_for(100ms);
    }
    if (!no_ar) return Erro("o agente nao ficou no ar");
    auto acesso = dados::Acesso::ler(a->pasta_.caminho());
    // Fails both when acesso.json cannot be read and when it is absent.
    if (!acesso || !acesso.valor()) return Erro("sem acesso.json");
    a->usuario_ = acesso.valor()->usuario;
    a->senha_ = acesso.valor()->senha;

    if (opcoes.ativo) {
        // As the channel leaves it after an "abrir master".
        Arquivos arq(a->pasta_.caminho());
        // The lock is held while the record is written and released when tranca leaves scope.
        auto tranca = arq.abrir_tranca();
        if (!tranca) return std::move(tranca).erro();
        Sessao s;
        s.ticket = 7;
        s.modo = Modo::master;
        s.operador = "ana";
        s.inicio = agora_rfc3339();
        s.estado = EstadoSessao::ATIVO;
        s.ativo_desde = s.inicio;
        if (auto r = arq.gravar_sessao(s); !r) return std::move(r).erro();
    }

    // The short sleep keeps the loop from spinning once the output has ended.
    a->escoamento_ = std::thread([eu = a.get()] {
        while (!eu->parar_) {
            teste::Processo* p = eu->agente_.get();
            if (!p->ler_linha(200ms)) std::this_thread::sleep_for(20ms);
        }
    });
    return a;
}

// The kill comes first so the drain thread's reads end; the thread is joined before the process
// object is destroyed, because it uses that object.
AgenteBench::~AgenteBench() {
    if (agente_) agente_->sinalizar(SIGKILL);
    parar_ = true;
    if (escoamento_.joinable()) escoamento_.join();
    agente_.reset();
}

teste::OpcoesClienteRdp AgenteBench::opcoes_cliente(bool remotefx) const {
    teste::OpcoesClienteRdp o;
    o.porta = porta_;
    o.usuario = usuario_;
    o.senha = senha_;
    o.impressao = impressao_;
    o.remotefx = remotefx;
    o.largura = 800;  // the server answers with its own size
    o.altura = 600;
    return o;
}

// argv[0] is skipped. A name at the end without a value, or a pair that um rejects, stops parsing
// and returns false.
bool ler_pares(int argc, char** argv, const std::function<bool(const std::string& nome, const std::string& valor)>& um) {
    for (int i = 1; i < argc; ++i) {
        const std::string n = argv[i];
        if (i + 1 >= argc) return false;
        if (!um(n, argv[++i])) return false;
    }
    return true;
}

}  // namespace zarvo::bench
