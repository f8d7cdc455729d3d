// bench_imagem: the served picture's speed end to end. For each desktop size and client codec
// it starts an Xvfb, draws a workload into it, starts zarvo-agente serving it and connects the
// RDP test client, then measures frames per second received, the agent's CPU per frame (its
// /proc utime + stime over the run divided by the frames), bytes per frame, the latency from a
// change on the desktop to the client's decoded pixels, the whole agent's CPU while nothing
// changes, and its resident memory under noise. Prints one table, each figure the median of
// the repetitions. Run by hand or by scripts/medir-velocidade.sh; not a test.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agente_bench.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"
#include "carga.hpp"

using namespace zarvo;
using namespace zarvo::bench;
using teste::Carga;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

// Usage text that main prints to stderr when the options can't be read; main then exits with
// status 2.
constexpr const char* USO =
    "uso: bench_imagem [--repeticoes N] [--segundos S] [--segundos-ocioso S] [--telas 1080,2160]\n"
    "                  [--codecs planar,remotefx]\n"
    "                  [--cargas gradiente,ruido,quadrado,repintura,quadrado-ruido,ocioso]\n"
    "                  [--nucleos-agente LISTA] [--perf PASTA]\n"
    "  --nucleos-agente: o agente roda so nesses nucleos (taskset), o resto nos outros.\n"
    "  --perf: grava um perfil (perf record) do agente em cada carga de movimento e no ocioso.\n";

// Settings for the whole run; the defaults below are what a run with no flags measures. Each
// Rodada holds a reference to one of these, and main gives it a copy trimmed for each desktop
// size.
struct Opcoes {
    int repeticoes = 3;
    // Length of each motion measurement, and, at five samples per second, the number of square
    // changes (at least 10) in the latency workloads.
    double segundos = 6;
    double segundos_ocioso = 15;
    // Desktop heights in lines; Rodada derives the width as lines*16/9, so 1080 gives 1920.
    std::vector<int> telas{1080, 2160};
    std::vector<std::string> codecs{"planar", "remotefx"};
    std::vector<std::string> cargas{"gradiente", "ruido", "quadrado", "repintura", "quadrado-ruido", "ocioso"};
    // When empty, the agent gets no core list and this process's affinity is left alone.
    std::string nucleos;
    // When empty, no profile is recorded.
    std::string perf;
};

// Splits on commas and drops empty pieces, so "a,,b," gives {"a","b"} and "" gives an empty list.
std::vector<std::string> separar(const std::string& t) {
    std::vector<std::string> r;
    std::istringstream in(t);
    for (std::string p; std::getline(in, p, ',');)
        if (!p.empty()) r.push_back(p);
    return r;
}

// Numeric values go through atoi/atof, so a non-number reads as 0 and is then raised to the floors
// below.
std::optional<Opcoes> ler_opcoes(int argc, char** argv) {
    Opcoes o;
    const bool ok = ler_pares(argc, argv, [&o](const std::string& n, const std::string& v) {
        if (n == "--repeticoes") {
            // Floor of 1: "--repeticoes 0" or a non-number still runs once.
            o.repeticoes = std::max(1, std::atoi(v.c_str()));
        } else if (n == "--segundos") {
            // Keeps each measuring window at least a second long.
            o.segundos = std::max(1.0, std::atof(v.c_str()));
        } else if (n == "--segundos-ocioso") {
            o.segundos_ocioso = std::max(1.0, std::atof(v.c_str()));
        } else if (n == "--telas") {
            // The list replaces the defaults rather than adding to them; atoi turns a non-numeric
            // entry into 0.
            o.telas.clear();
            for (const auto& t : separar(v)) o.telas.push_back(std::atoi(t.c_str()));
        } else if (n == "--codecs") {
            o.codecs = separar(v);
        } else if (n == "--cargas") {
            o.cargas = separar(v);
        } else if (n == "--nucleos-agente") {
            o.nucleos = v;
        } else if (n == "--perf") {
            o.perf = v;
        } else {
            // An unknown flag name makes the callback return false; when ler_pares reports that,
            // ler_opcoes returns nullopt and main prints USO.
            return false;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return o;
}

// The cores of a taskset list such as "0,1" or "0-3".
std::vector<int> nucleos_da_lista(const std::string& lista) {
    // "0-3" expands to 0,1,2,3 and "0,2" to 0,2. A piece with no dash has a == b and gives one
    // core. A reversed range such as "3-1" yields nothing because the loop condition fails at
    // once.
    std::vector<int> r;
    for (const auto& p : separar(lista)) {
        const auto traco = p.find('-');
        const int a = std::atoi(p.substr(0, traco).c_str());
        const int b = traco == std::string::npos ? a : std::atoi(p.substr(traco + 1).c_str());
        for (int c = a; c <= b; ++c) r.push_back(c);
    }
    return r;
}

// This process, and the X server and tools it starts, keep off the agent's cores.
void afastar_dos_nucleos(const std::string& lista) {
    // Builds a mask of every online core not in the agent's list and binds the calling thread to
    // it. Threads and children started later inherit it, so this must run before any Rodada starts
    // Xvfb, the agent or the client.
    const auto do_agente = nucleos_da_lista(lista);
    cpu_set_t s;
    CPU_ZERO(&s);
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Counts the cores left over. If the list covers every core, the affinity is left unchanged
    // rather than set to an empty mask.
    int livres = 0;
    for (int c = 0; c < n; ++c) {
        if (std::find(do_agente.begin(), do_agente.end(), c) != do_agente.end()) continue;
        CPU_SET(c, &s);
        ++livres;
    }
    // A failure is only reported with perror; the benchmark goes on unpinned.
    if (livres > 0 && ::sched_setaffinity(0, sizeof s, &s) != 0) std::perror("sched_setaffinity");
}

// Takes the vector by value, so sorting leaves the caller's copy untouched. An odd size gives the
// middle element and an even size the mean of the two middle ones: {4,1,3} gives 3 and {4,1,3,2}
// gives 2.5. An empty vector gives NaN, which numero prints as a dash.
double mediana(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Nearest-rank percentile at index ceil(p*n)-1: with p 0.9 and 10 samples that is index 8, the 9th
// smallest. The min keeps the index inside the vector at the top end.
double percentil(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Converts any clock duration to floating-point seconds.
double segundos(Relogio::duration d) { return std::chrono::duration<double>(d).count(); }

// Figures of one run by name ("gradiente.fps", ...).
using Figuras = std::map<std::string, double>;

// The agent's CPU by thread over a run, for the notes on stderr.
std::string diferenca_threads(const std::map<std::string, double>& antes, const std::map<std::string, double>& depois,
                              double por) {
    // For each thread in the later snapshot, reports the CPU seconds it gained since the earlier
    // one, in milliseconds per unit of `por`. With frames as `por` this gives ms per frame; with
    // elapsed seconds it gives ms per second. A thread absent from the first snapshot counts from
    // 0, and a thread with no gain is left out.
    std::string r;
    for (const auto& [nome, s] : depois) {
        const auto a = antes.find(nome);
        const double d = s - (a == antes.end() ? 0 : a->second);
        if (d <= 0.0) continue;
        char t[96];
        // For example, a thread that gained 0.3 s over 150 frames prints " nome=2.0".
        std::snprintf(t, sizeof t, " %s=%.1f", nome.c_str(), d * 1000 / por);
        r += t;
    }
    return r;
}

// A profile of the agent for the duration of one measurement.
class Perfil {
public:
    // With an empty folder no profiler starts and the object does nothing. Otherwise perf samples
    // the agent's pid, with call graphs, into pasta/nome.data for as long as the object lives.
    Perfil(const std::string& pasta, const std::string& nome, pid_t pid) {
        if (pasta.empty()) return;
        teste::Processo::Opcoes o;
        o.capturar_saida = false;
        perf_ = std::make_unique<teste::Processo>(
            std::vector<std::string>{"perf", "record", "-q", "-e", "cpu-clock", "-F", "9999", "-g", "-p",
                                     std::to_string(pid), "-o", pasta + "/" + nome + ".data"},
            o);
    }
    // SIGINT makes perf record stop and write its data. Waiting up to 20 s lets it finish before
    // the next measurement begins.
    ~Perfil() {
        if (!perf_) return;
        perf_->sinalizar(SIGINT);
        (void)perf_->esperar(20s);
    }

private:
    // Null when profiling is off.
    std::unique_ptr<teste::Processo> perf_;
};

// One connection of the test client to a freshly started agent on a freshly drawn desktop.
class Rodada {
public:
    // Order matters: the X server must exist before Carga opens its display and before the agent
    // serves it, and the client connects last. Any failure throws, so main skips this desktop and
    // codec for this repetition; members already built are released by their destructors.
    Rodada(const Opcoes& o, int linhas, const std::string& codec) : o_(o), codec_(codec) {
        // A 16:9 width from the height: 1080 gives 1920 and 2160 gives 3840.
        const int colunas = linhas * 16 / 9;
        nome_ = std::to_string(linhas) + "p-" + codec;
        x_ = std::make_unique<teste::ServidorX>(teste::ServidorX::xvfb(colunas, linhas));
        auto carga = Carga::abrir(x_->display());
        if (!carga) throw std::runtime_error(carga.erro().texto());
        carga_ = std::move(carga).valor();
        auto agente = AgenteBench::subir(x_->display(), o.nucleos);
        if (!agente) throw std::runtime_error(agente.erro().texto());
        agente_ = std::move(agente).valor();
        // Only the codec name "remotefx" passes true; every other name passes false.
        cliente_ = std::make_unique<teste::ClienteRdp>(agente_->opcoes_cliente(codec == "remotefx"));
        if (auto r = cliente_->conectar(); !r) throw std::runtime_error("cliente: " + r.erro().texto());
        // The whole desktop, marker 0 at its corner, has reached the client.
        if (!esperar_marca(0, 30s)) throw std::runtime_error("a primeira tela nao chegou ao cliente");
    }

    // Runs the chosen workloads in command-line order on one connection, so each must leave the
    // desktop at rest for the next. After each workload, a dropped client ends the round with the
    // client's reason. A name that matches no workload is skipped silently.
    Figuras medir() {
        Figuras f;
        for (const auto& c : o_.cargas) {
            if (c == "gradiente") movimento("gradiente", &Carga::gradiente, f);
            if (c == "ruido") movimento("ruido", &Carga::ruido, f);
            if (c == "quadrado") latencia(f);
            if (c == "quadrado-ruido") latencia_sob_ruido(f);
            if (c == "repintura") latencia(f, true);
            if (c == "ocioso") ocioso(f);
            if (!cliente_->conectado()) throw std::runtime_error("o cliente caiu: " + cliente_->motivo_fim());
        }
        return f;
    }

private:
    // Waits until a frame of the full desktop size shows marker k at the marker's position. Frames
    // of any other size are ignored. Returns false if the deadline passes first.
    bool esperar_marca(uint32_t k, std::chrono::milliseconds prazo) {
        const int x = carga_->marca_x(), y = carga_->marca_y();
        return cliente_
            ->esperar(
                [&](const teste::Quadro& q) {
                    if (q.largura != carga_->largura() || q.altura != carga_->altura()) return false;
                    // Pixels are 4 bytes each (BGRX) in rows, so the offset is (y*width + x)*4.
                    // ler_marca receives blue, green and red, in that order.
                    const uint8_t* p = &q.bgrx[(static_cast<size_t>(y) * q.largura + x) * 4];
                    return Carga::ler_marca(p[0], p[1], p[2]) == k;
                },
                prazo)
            .has_value();
    }

    // Whole-screen frames drawn at 60 per second while the client counts the frames whose
    // marker it sees change.
    void movimento(const std::string& nome, void (Carga::*quadro)(uint32_t), Figuras& f) {
        // The only signal from the measuring thread to the drawing thread; the drawing thread
        // reads it once per frame.
        std::atomic<bool> parar{false};
        std::thread desenho([&] {
            auto proximo = Relogio::now();
            // Frame numbers start at 1, leaving 0 to the resting desktop that esperar_marca(0)
            // waits for.
            for (uint32_t k = 1; !parar; ++k) {
                (carga_.get()->*quadro)(k);
                if (k % 4 == 0) carga_->sincronizar();
                // 16667 µs is one sixtieth of a second. Each deadline advances from the previous
                // deadline, not from now, so small oversleeps don't add up.
                proximo += std::chrono::microseconds(16667);
                const auto agora = Relogio::now();
                // If drawing falls more than 50 ms behind, the schedule restarts from now instead
                // of drawing a burst of late frames.
                if (proximo < agora - 50ms) proximo = agora;
                std::this_thread::sleep_until(proximo);
            }
            carga_->sincronizar();
        });
        // 1.5 s of drawing passes before counting starts, so the frames of the start-up period are
        // not measured.
        std::this_thread::sleep_for(1500ms);  // the stream settles

        const int x = carga_->marca_x(), y = carga_->marca_y();
        std::optional<uint32_t> ultima;
        long quadros = 0;
        // Counts distinct marker changes, and the first marker seen only sets ultima: seeing
        // markers 5,5,6,8 counts 2 frames. A marker that fails the `k` test, or repeats the last
        // one, is not counted. It returns false, so each esperar runs until its deadline.
        const auto contar = [&](const teste::Quadro& q) {
            if (q.largura != carga_->largura() || q.altura != carga_->altura()) return false;
            const uint8_t* p = &q.bgrx[(static_cast<size_t>(y) * q.largura + x) * 4];
            const auto k = Carga::ler_marca(p[0], p[1], p[2]);
            if (k && k != ultima) {
                if (ultima) ++quadros;
                ultima = k;
            }
            return false;
        };
        (void)cliente_->esperar(contar, 0ms);

        const pid_t pid = agente_->pid();
        // Memory is sampled about every 250 ms and once at the end, so the reported maximum is the
        // largest sample, not a true peak.
        long rss_inicio = vmrss_kib(pid), rss_maximo = rss_inicio;
        // Snapshots taken before the window: this process's threads, the agent's threads, the
        // agent's total CPU and the client's bytes. Each is subtracted from its counterpart
        // afterwards.
        const auto threads_antes = teste_threads();
        const auto agente_threads_antes = cpu_por_thread(pid);
        const double cpu_antes = cpu_processo(pid);
        const auto bytes_antes = cliente_->contadores().bytes_recebidos;
        const auto inicio = Relogio::now();
        // Converts the floating-point seconds option into the clock's own tick type.
        const auto fim = inicio + std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(o_.segundos));
        // The profile starts after the snapshots, so it covers the measured window; reset() below
        // ends it before drawing stops.
        auto perfil = std::make_unique<Perfil>(o_.perf, nome_ + "-" + nome, pid);
        // Each esperar runs contar on incoming frames for up to 250 ms; the loop then samples
        // memory and checks the deadline.
        while (Relogio::now() < fim) {
            (void)cliente_->esperar(contar, 250ms);
            rss_maximo = std::max(rss_maximo, vmrss_kib(pid));
        }
        const double passado = segundos(Relogio::now() - inicio);
        const double cpu = cpu_processo(pid) - cpu_antes;
        const auto bytes = cliente_->contadores().bytes_recebidos - bytes_antes;
        const auto agente_threads = cpu_por_thread(pid);
        const auto threads = teste_threads();
        const long rss_fim = vmrss_kib(pid);
        perfil.reset();
        // Drawing stops only after the closing snapshots, so the whole window carries a steady
        // load.
        parar = true;
        desenho.join();

        // The divisor is floored at 1, so a run with no counted frames reports raw totals. fps
        // still uses the true count and shows 0.
        const double q = std::max<long>(quadros, 1);
        // For example, 330 frames in 6.02 s give 54.8 fps, and 1.2 s of agent CPU gives 3.6 ms per
        // frame.
        f[nome + ".fps"] = static_cast<double>(quadros) / passado;
        f[nome + ".cpu_ms"] = cpu * 1000 / q;
        f[nome + ".kb"] = static_cast<double>(bytes) / 1024 / q;
        f[nome + ".rss_ini"] = static_cast<double>(rss_inicio) / 1024;
        // The end reading also goes into the maximum, since it comes after the last sample taken
        // in the loop.
        f[nome + ".rss_max"] = static_cast<double>(std::max(rss_maximo, rss_fim)) / 1024;
        f[nome + ".rss_fim"] = static_cast<double>(rss_fim) / 1024;
        std::fprintf(stderr, "  %s %s: %ld quadros em %.1f s, agente %.2f s de CPU; ms/quadro por thread:%s; "
                             "cliente:%s\n",
                     nome_.c_str(), nome.c_str(), quadros, passado, cpu,
                     diferenca_threads(agente_threads_antes, agente_threads, q).c_str(),
                     diferenca_threads(threads_antes, threads, q).c_str());
        // The next workload starts from a desktop at rest.
        carga_->parado();
        (void)esperar_marca(0, 10s);
    }

    // CPU per thread of this benchmark process, which includes the client and the drawing thread;
    // the notes print it as "cliente".
    std::map<std::string, double> teste_threads() const { return cpu_por_thread(::getpid()); }

    // A 64x64 square changes colour every 200 ms; for each change, the time until the
    // client's picture shows the new colour at its centre. With `repintar` the whole screen
    // is drawn again with it, the same pixels but the square's, as a program that repaints
    // its whole window would (X then reports the whole screen as changed).
    void latencia(Figuras& f, bool repintar = false) {
        const std::string nome = repintar ? "repintura" : "quadrado";
        // Starts from the resting desktop and pauses a second, so leftover updates from the
        // previous workload don't fall inside the first sample.
        carga_->parado();
        std::this_thread::sleep_for(1s);
        static constexpr uint32_t CORES[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
        // Five changes per second of the option: the default 6 s gives 30 samples, and anything
        // under 2 s is raised to 10.
        const int amostras = std::max(10, static_cast<int>(o_.segundos * 5));
        std::vector<double> ms;
        int perdidas = 0;
        const pid_t pid = agente_->pid();
        const double cpu_antes = cpu_processo(pid);
        const auto bytes_antes = cliente_->contadores().bytes_recebidos;
        const auto inicio = Relogio::now();
        for (int i = 0; i < amostras; ++i) {
            // Changes sit on a fixed 200 ms grid counted from inicio. After a sample that waits
            // the full 2 s, the next few deadlines have already passed and those samples run back
            // to back.
            std::this_thread::sleep_until(inicio + i * 200ms);
            // Colours cycle through six entries, so consecutive changes always differ and the
            // centre pixel must change each time.
            const uint32_t cor = CORES[i % std::size(CORES)];
            if (repintar) carga_->parado_sem_esperar();
            carga_->quadrado(cor);
            // t0 is taken after quadrado returns, so the latency runs from the drawing call's
            // return to the client showing the colour.
            const auto v = ver_cor(cor, Relogio::now(), 2s);
            if (!v) ++perdidas;
            // A change not seen within 2 s counts as 2000 ms, so losses raise the median and p90
            // instead of dropping out.
            ms.push_back(v.value_or(2000));
        }
        const double cpu = cpu_processo(pid) - cpu_antes;
        const auto bytes = cliente_->contadores().bytes_recebidos - bytes_antes;
        f[nome + ".lat_med"] = mediana(ms);
        f[nome + ".lat_p90"] = percentil(ms, 0.9);
        // CPU and bytes are divided by the number of changes, and the window includes the waits
        // between changes: 0.15 s of CPU over 30 changes gives 5 ms per change.
        f[nome + ".cpu_ms"] = cpu * 1000 / amostras;
        f[nome + ".kb"] = static_cast<double>(bytes) / 1024 / amostras;
        std::fprintf(stderr, "  %s %s: %d mudancas, %d nao vistas em 2 s, mediana %.1f ms, p90 %.1f ms, "
                             "maximo %.1f ms; %.1f ms de CPU e %.1f KB por mudanca\n",
                     nome_.c_str(), nome.c_str(), amostras, perdidas, f[nome + ".lat_med"], f[nome + ".lat_p90"],
                     *std::max_element(ms.begin(), ms.end()), f[nome + ".cpu_ms"], f[nome + ".kb"]);
    }

    // The time until the client's picture shows `cor` at the square's centre, from t0.
    std::optional<double> ver_cor(uint32_t cor, Relogio::time_point t0, std::chrono::milliseconds prazo) {
        // Samples the square's centre pixel, half a side in from its corner.
        const int cx = carga_->quadrado_x() + Carga::LADO_QUADRADO / 2;
        const int cy = carga_->quadrado_y() + Carga::LADO_QUADRADO / 2;
        std::optional<Relogio::time_point> t1;
        (void)cliente_->esperar(
            [&](const teste::Quadro& q) {
                // Only the width is compared, since the row offset depends on it alone.
                if (q.largura != carga_->largura()) return false;
                const uint8_t* p = &q.bgrx[(static_cast<size_t>(cy) * q.largura + cx) * 4];
                // BGRX order puts red in p[2] and blue in p[0].
                const int r = p[2], g = p[1], b = p[0];
                // Each channel may differ from the target by up to 24: a red of 236 still matches
                // 255, a difference of 19.
                if (std::abs(r - int(cor >> 16 & 0xFF)) > 24 || std::abs(g - int(cor >> 8 & 0xFF)) > 24 ||
                    std::abs(b - int(cor & 0xFF)) > 24)
                    return false;
                // Records the time the predicate saw the match; returning true ends the wait.
                t1 = Relogio::now();
                return true;
            },
            prazo);
        if (!t1) return std::nullopt;
        return std::chrono::duration<double, std::milli>(*t1 - t0).count();
    }

    // The same square changing every 200 ms while the rest of the screen is noise, new at
    // 60 frames a second: a small change behind whole-screen updates.
    void latencia_sob_ruido(Figuras& f) {
        // The measuring thread writes pedida; the drawing thread writes feita and quando. Both use
        // m for all three, and desenhou wakes the measurer once a newly requested colour has been
        // drawn.
        static constexpr uint32_t CORES[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
        std::mutex m;
        std::condition_variable desenhou;
        uint32_t pedida = CORES[0], feita = 0;
        Relogio::time_point quando{};
        std::atomic<bool> parar{false};
        std::thread desenho([&] {
            auto proximo = Relogio::now();
            for (uint32_t k = 1; !parar; ++k) {
                uint32_t cor;
                {
                    std::lock_guard g(m);
                    cor = pedida;
                }
                // Every frame draws full-screen noise and then the square in the requested colour
                // on top, so the square appears in every frame.
                carga_->ruido(k);
                carga_->quadrado(cor);  // waits for the X server
                {
                    std::lock_guard g(m);
                    // Only the first frame in a new colour sets quando; later frames in the same
                    // colour leave it, so t0 is when the change was first drawn.
                    if (feita != cor) {
                        feita = cor;
                        quando = Relogio::now();
                        desenhou.notify_all();
                    }
                }
                proximo += std::chrono::microseconds(16667);
                const auto agora = Relogio::now();
                if (proximo < agora - 50ms) proximo = agora;
                std::this_thread::sleep_until(proximo);
            }
        });
        std::this_thread::sleep_for(1500ms);
        const int amostras = std::max(10, static_cast<int>(o_.segundos * 5));
        std::vector<double> ms;
        int perdidas = 0;
        const auto inicio = Relogio::now();
        // Starts at 1, so the first request is CORES[1], unlike the initial red in pedida. With 0,
        // the first sample would find red already drawn and measure from an old quando.
        for (int i = 1; i <= amostras; ++i) {
            std::this_thread::sleep_until(inicio + i * 200ms);
            const uint32_t cor = CORES[i % std::size(CORES)];
            Relogio::time_point t0;
            {
                std::unique_lock g(m);
                pedida = cor;
                // If the drawing thread doesn't draw the colour within 2 s, the sample counts as
                // lost and records no time, unlike a change that was drawn but never seen, which
                // counts as 3000 ms.
                if (!desenhou.wait_for(g, 2s, [&] { return feita == cor; })) {
                    ++perdidas;
                    continue;
                }
                t0 = quando;
            }
            // Measured from quando, the moment the drawing thread finished the square, so the wait
            // for the next frame slot is excluded.
            const auto v = ver_cor(cor, t0, 3s);
            if (!v) ++perdidas;
            ms.push_back(v.value_or(3000));
        }
        // Drawing stops only after every sample, so the noise keeps the agent busy throughout.
        parar = true;
        desenho.join();
        f["quadrado-ruido.lat_med"] = mediana(ms);
        f["quadrado-ruido.lat_p90"] = percentil(ms, 0.9);
        std::fprintf(stderr, "  %s quadrado sob ruido: %d mudancas, %d nao vistas, mediana %.1f ms, p90 %.1f ms\n",
                     nome_.c_str(), amostras, perdidas, f["quadrado-ruido.lat_med"], f["quadrado-ruido.lat_p90"]);
        // Returns to rest and waits for marker 0, as movimento does, so the next workload starts
        // from a resting desktop.
        carga_->parado();
        (void)esperar_marca(0, 10s);
    }

    // Nothing changes on the desktop (but the agent's own notice) with the client connected.
    void ocioso(Figuras& f) {
        // Rests, then pauses 2 s so updates still in flight finish before the window opens.
        carga_->parado();
        std::this_thread::sleep_for(2s);
        const pid_t pid = agente_->pid();
        const auto threads_antes = cpu_por_thread(pid);
        const double cpu_antes = cpu_processo(pid);
        const auto contadores_antes = cliente_->contadores();
        // A second, finer reading from the threads' own counters. Only this one goes into the
        // table; the tick-based one appears on stderr for comparison.
        const double fino_antes = cpu_threads(pid);
        const auto inicio = Relogio::now();
        auto perfil = std::make_unique<Perfil>(o_.perf, nome_ + "-ocioso", pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(o_.segundos_ocioso));
        const double passado = segundos(Relogio::now() - inicio);
        const double cpu = cpu_processo(pid) - cpu_antes;
        const double fino = cpu_threads(pid) - fino_antes;
        perfil.reset();
        const auto contadores = cliente_->contadores();
        // The threads' nanosecond counters: over seconds of near-idleness the process's
        // ticks of 10 ms are too coarse.
        f["ocioso.cpu_pct"] = fino / passado * 100;
        std::fprintf(stderr, "  %s ocioso: %.3f s de CPU (%.2f s em tiques) em %.1f s, %llu pinturas e %llu bytes no cliente; ms por segundo "
                             "por thread:%s\n",
                     nome_.c_str(), fino, cpu, passado,
                     static_cast<unsigned long long>(contadores.atualizacoes - contadores_antes.atualizacoes),
                     static_cast<unsigned long long>(contadores.bytes_recebidos - contadores_antes.bytes_recebidos),
                     diferenca_threads(threads_antes, cpu_por_thread(pid), passado).c_str());
    }

    // A reference to the caller's options; in main, `desta` outlives the Rodada because both live
    // in the same block.
    const Opcoes& o_;
    std::string codec_;
    std::string nome_;
    // Members are destroyed in reverse order: the client first, then the agent, Carga and finally
    // the X server.
    std::unique_ptr<teste::ServidorX> x_;
    std::unique_ptr<Carga> carga_;
    std::unique_ptr<AgenteBench> agente_;
    std::unique_ptr<teste::ClienteRdp> cliente_;
};

// NaN, from a missing or empty figure, prints as a dash; anything else prints with `casas`
// decimals.
std::string numero(double v, int casas) {
    if (std::isnan(v)) return "–";
    char t[32];
    std::snprintf(t, sizeof t, "%.*f", casas, v);
    return t;
}

// All runs' figures, by desktop and codec.
using Todas = std::map<std::pair<int, std::string>, std::map<std::string, std::vector<double>>>;

// The median of one figure across repetitions, or NaN if this desktop and codec never produced it,
// for example when every round failed.
double med(const Todas& t, int tela, const std::string& codec, const std::string& chave) {
    const auto a = t.find({tela, codec});
    if (a == t.end()) return NAN;
    const auto b = a->second.find(chave);
    return b == a->second.end() ? NAN : mediana(b->second);
}

// Rows follow the option order: size, then workload, then codec. A row is printed only if some
// figure with that workload's prefix exists for the pair.
void imprimir(const Opcoes& o, const Todas& t) {
    std::cout << "\n| tela | carga | codec | quadros/s | CPU do agente ms/quadro | KB/quadro | latencia mediana ms | "
                 "latencia p90 ms | CPU ocioso % de um nucleo | VmRSS MiB inicio/max/fim |\n"
              << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const int tela : o.telas) {
        for (const auto& carga : o.cargas) {
            for (const auto& codec : o.codecs) {
                const auto a = t.find({tela, codec});
                if (a == t.end()) continue;
                // Keys are "workload.figure" in a sorted map, so lower_bound on "carga." lands on
                // that workload's first key if there is one. The prefix check rejects a landing on
                // the next workload: with no quadrado figures it would land on "repintura.cpu_ms".
                // Because '-' sorts before '.', "quadrado-ruido" keys never match "quadrado.".
                const auto prefixo = a->second.lower_bound(carga + ".");
                if (prefixo == a->second.end() || prefixo->first.rfind(carga + ".", 0) != 0) continue;
                const auto m = [&](const std::string& k) { return med(t, tela, codec, carga + "." + k); };
                std::cout << "| " << tela << "p | " << carga << " | " << codec << " | ";
                // Each branch fills all ten columns, with a dash wherever the workload measures
                // nothing.
                if (carga == "gradiente" || carga == "ruido") {
                    std::cout << numero(m("fps"), 1) << " | " << numero(m("cpu_ms"), 1) << " | " << numero(m("kb"), 0)
                              << " | – | – | – | " << numero(m("rss_ini"), 0) << "/" << numero(m("rss_max"), 0) << "/"
                              << numero(m("rss_fim"), 0) << " |\n";
                } else if (carga == "quadrado" || carga == "repintura") {
                    std::cout << "– | " << numero(m("cpu_ms"), 1) << " por mudanca | " << numero(m("kb"), 1)
                              << " por mudanca | " << numero(m("lat_med"), 1) << " | " << numero(m("lat_p90"), 1)
                              << " | – | – |\n";
                } else if (carga == "quadrado-ruido") {
                    std::cout << "– | – | – | " << numero(m("lat_med"), 1) << " | " << numero(m("lat_p90"), 1)
                              << " | – | – |\n";
                } else {
                    std::cout << "– | – | – | – | – | " << numero(m("cpu_pct"), 2) << " | – |\n";
                }
            }
        }
    }
    // The ratio needs both sizes. main runs only gradiente at 2160, so the ratio compares motion
    // cost: 7.2 ms over 3.0 ms prints 2.40.
    if (std::find(o.telas.begin(), o.telas.end(), 1080) != o.telas.end() &&
        std::find(o.telas.begin(), o.telas.end(), 2160) != o.telas.end()) {
        std::cout << "\n| codec | CPU por quadro 2160p / 1080p (gradiente) |\n|---|---|\n";
        for (const auto& codec : o.codecs)
            std::cout << "| " << codec << " | "
                      << numero(med(t, 2160, codec, "gradiente.cpu_ms") / med(t, 1080, codec, "gradiente.cpu_ms"), 2)
                      << " |\n";
    }
    std::cout << "\n(" << o.repeticoes << " repeticoes, mediana; " << o.segundos << " s por carga"
              << (o.nucleos.empty() ? "" : "; agente nos nucleos " + o.nucleos) << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
    const auto o = ler_opcoes(argc, argv);
    if (!o) {
        std::cerr << USO;
        return 2;
    }
    // The agent and the tools sit beside this program unless told otherwise.
    if (!std::getenv("ZARVO_BIN")) {
        std::error_code e;
        const auto eu = std::filesystem::read_symlink("/proc/self/exe", e);
        if (!e) ::setenv("ZARVO_BIN", eu.parent_path().c_str(), 1);
    }
    // A client whose socket the agent closed must not end this process.
    ::signal(SIGPIPE, SIG_IGN);
    // Pinning comes before any round, so every thread and child started later inherits it.
    if (!o->nucleos.empty()) afastar_dos_nucleos(o->nucleos);
    Todas todas;
    // Repetitions form the outer loop, so each size and codec is measured once per pass rather
    // than back to back.
    for (int r = 0; r < o->repeticoes; ++r) {
        for (const int tela : o->telas) {
            for (const auto& codec : o->codecs) {
                std::fprintf(stderr, "rodada %d, %dp, %s\n", r + 1, tela, codec.c_str());
                // A failed round is reported and skipped, so the median for that pair uses fewer
                // values; a pair that always fails prints no rows.
                try {
                    // A copy, so the trimming below doesn't change the options that imprimir uses.
                    Opcoes desta = *o;
                    // The bigger desktop is for the cost of motion only.
                    if (tela > 1080) {
                        // Above 1080 only gradiente is kept, and only if it was requested.
                        // Otherwise the round still connects but measures nothing.
                        desta.cargas.clear();
                        for (const auto& c : o->cargas)
                            if (c == "gradiente") desta.cargas.push_back(c);
                    }
                    // Destroyed at the end of the try block, which tears everything down before
                    // the next round starts afresh.
                    Rodada rodada(desta, tela, codec);
                    // Appends each figure to its pair's list, one entry per successful repetition.
                    for (const auto& [k, v] : rodada.medir()) todas[{tela, codec}][k].push_back(v);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "  falhou: %s\n", e.what());
                }
            }
        }
    }
    // Returns 0 even when every round failed; failures show only on stderr and as missing rows.
    imprimir(*o, todas);
    return 0;
}
