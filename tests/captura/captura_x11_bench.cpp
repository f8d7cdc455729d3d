// Cost of the X11 capture on a 1920x1080 Xvfb: a whole-desktop update, a small damaged
// area, and the CPU used while the screen stands still. Run by hand, not by CTest.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <pthread.h>
#include <time.h>

#include <thread>

#include "apoio/servidor_x.hpp"
#include "captura_x11.hpp"

using namespace zarvo;
using namespace zarvo::captura;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t W = 1920, H = 1080;

teste::ServidorX& servidor() {
    static teste::ServidorX x = teste::ServidorX::xvfb(W, H);
    return x;
}

std::unique_ptr<Duplicacao> preparar(benchmark::State& estado) {
    auto fonte = captura_x11::criar_fonte(servidor().display());
    auto d = fonte->preparar();
    if (!d) {
        estado.SkipWithError(d.erro().texto().c_str());
        return nullptr;
    }
    (void)d.valor()->esperar(0ms);  // the set-up's own first frame
    return std::move(d).valor();
}

void BM_QuadroInteiro(benchmark::State& estado) {
    auto dup = preparar(estado);
    if (!dup) return;
    for (auto _ : estado) {
        auto r = dup->montar({{0, 0, W, H}});
        if (!r || r->size() != 1) estado.SkipWithError("sem bitmap");
        benchmark::DoNotOptimize(r);
    }
    estado.SetBytesProcessed(int64_t(estado.iterations()) * W * H * 4);
}
BENCHMARK(BM_QuadroInteiro)->Unit(benchmark::kMillisecond);

void BM_AreaPequena(benchmark::State& estado) {
    auto dup = preparar(estado);
    if (!dup) return;
    for (auto _ : estado) {
        auto r = dup->montar({{100, 100, 64, 64}});
        if (!r || r->size() != 1) estado.SkipWithError("sem bitmap");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_AreaPequena)->Unit(benchmark::kMicrosecond);

// One frame of a small damaged area: the damage event, its rectangles and the bitmap.
// The drawing client's own request is outside the timing.
void BM_DanoPequeno(benchmark::State& estado) {
    auto dup = preparar(estado);
    if (!dup) return;
    Display* d = XOpenDisplay(servidor().display().c_str());
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    unsigned long cor = 0;
    for (auto _ : estado) {
        estado.PauseTiming();
        XSetForeground(d, gc, ++cor & 0xFFFFFF);
        XFillRectangle(d, DefaultRootWindow(d), gc, 300, 200, 64, 64);
        XSync(d, False);
        estado.ResumeTiming();
        auto n = dup->esperar(1000ms);
        if (!n || !n.valor() || n.valor()->retangulos.empty()) {
            estado.SkipWithError("sem dano");
            break;
        }
        auto r = dup->montar(n.valor()->retangulos);
        benchmark::DoNotOptimize(r);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
}
BENCHMARK(BM_DanoPequeno)->Unit(benchmark::kMicrosecond);

double cpu_da_thread(std::thread& t) {
    clockid_t relogio;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &relogio) != 0 || clock_gettime(relogio, &ts) != 0) return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The whole capture thread on a still screen: its CPU seconds per second of wall time.
void BM_TelaParada(benchmark::State& estado) {
    for (auto _ : estado) {
        auto [rem, rec] = criar_canal<AtualizacaoTela>(CAPACIDADE_CANAL);
        auto suspensa = std::make_shared<std::atomic<bool>>(false);
        std::thread t([p = Partida{std::move(rem), suspensa, W, H}]() mutable {
            captura_x11::capturar(std::move(p), servidor().display());
        });
        // Take the first whole desktop (and pointer), then measure the quiet time.
        for (int i = 0; i < 3; ++i) {
            auto primeira = rec.receber(2s);
            benchmark::DoNotOptimize(primeira);
        }
        std::this_thread::sleep_for(500ms);
        while (rec.tentar_receber()) {
        }
        const double antes = cpu_da_thread(t);
        const auto inicio = std::chrono::steady_clock::now();
        int recebidas = 0;
        while (std::chrono::steady_clock::now() - inicio < 3s)
            if (rec.receber(1s)) ++recebidas;
        const double cpu = cpu_da_thread(t) - antes;
        const double parede = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        estado.counters["cpu_por_segundo"] = cpu / parede;
        estado.counters["atualizacoes"] = recebidas;
        rec = {};
        t.join();
    }
}
BENCHMARK(BM_TelaParada)->Iterations(1)->Unit(benchmark::kSecond);

// For comparison: a thread that does nothing but wait 100 ms at a time, which is what a
// still capture does; on a virtual machine even that shows some CPU.
void BM_ReferenciaEspera100ms(benchmark::State& estado) {
    for (auto _ : estado) {
        std::atomic<bool> parar{false};
        std::thread t([&] {
            while (!parar) std::this_thread::sleep_for(100ms);
        });
        const double antes = cpu_da_thread(t);
        const auto inicio = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        const double cpu = cpu_da_thread(t) - antes;
        const double parede = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        estado.counters["cpu_por_segundo"] = cpu / parede;
        parar = true;
        t.join();
    }
}
BENCHMARK(BM_ReferenciaEspera100ms)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
