// Cost of encoding one 1920x1080 frame, planar and RemoteFX, for a moving gradient (a new
// picture every frame) and random noise, with the bytes each frame makes. The updates are
// recorded, not sent. Wall-clock time: the RemoteFX encoder works on a thread pool. Run by
// hand (bin/bench_codificador), not by CTest.
#include <benchmark/benchmark.h>

#include <random>

#include "codificador_freerdp.hpp"
#include "par_codificador.hpp"

using namespace zarvo;

namespace {

constexpr uint16_t W = 1920, H = 1080;
// Eight frames are cycled, so the gradient never repeats between consecutive iterations until the
// eighth.
constexpr int FASES = 8;

enum class Padrao { Gradiente, Ruido };

std::vector<captura::Bitmap> quadros(Padrao p) {
    std::vector<captura::Bitmap> lista;
    // A fixed seed gives the same noise frames on every run, so byte counts stay comparable.
    std::mt19937 aleatorio(42);
    for (int f = 0; f < FASES; ++f) {
        auto dados = std::make_shared<std::vector<uint8_t>>(size_t{W} * H * 4);
        uint8_t* px = dados->data();
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x, px += 4) {
                if (p == Padrao::Gradiente) {
                    // The bytes wrap on the cast: at x = 1919 and f = 7, u = 2031, so blue is 253
                    // and red is (2031 + 1079) / 12 = 259, stored as 3.
                    const uint32_t u = x + 16 * f;  // moves 16 pixels a frame
                    px[0] = static_cast<uint8_t>(u / 8);
                    px[1] = static_cast<uint8_t>(y / 5);
                    px[2] = static_cast<uint8_t>((u + y) / 12);
                } else {
                    const uint32_t v = aleatorio();
                    px[0] = static_cast<uint8_t>(v);
                    px[1] = static_cast<uint8_t>(v >> 8);
                    px[2] = static_cast<uint8_t>(v >> 16);
                }
                px[3] = 0;
            }
        lista.push_back({0, 0, W, H, captura::pixels(dados)});
    }
    return lista;
}

void BM_Quadro(benchmark::State& estado, bool rfx, Padrao padrao) {
    teste::OpcoesPar o;
    o.remotefx = rfx;
    // The client's limit for one update: RemoteFX gets a far larger one than planar's 65535.
    o.multifrag = rfx ? 0x3F0000 : 65535;
    o.decodificar = false;
    o.serializar = false;
    teste::ParCodificador par(o);
    if (!par.falha().empty()) {
        estado.SkipWithError(par.falha().c_str());
        return;
    }
    servidor::rdp::Codificador cod(par.contexto());
    // The encoder is reset once before its first frame, as in the tests.
    cod.reiniciar();
    const auto lista = quadros(padrao);
    size_t bytes = 0, atualizacoes = 0;
    int i = 0;
    for (auto _ : estado) {
        // Events are cleared each iteration so the counts below cover only this frame and the list
        // does not grow.
        par.eventos().clear();
        const auto r = cod.enviar(lista[i++ % FASES]);
        if (!r) {
            estado.SkipWithError(r.erro().texto().c_str());
            return;
        }
        for (const auto& e : par.eventos()) bytes += e.bytes;
        atualizacoes += par.eventos().size();
    }
    // kAvgIterations divides the totals by the iteration count, giving bytes and updates per
    // frame.
    estado.counters["bytes_quadro"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    estado.counters["atualizacoes_quadro"] =
        benchmark::Counter(static_cast<double>(atualizacoes), benchmark::Counter::kAvgIterations);
    // A value of 1 per iteration, as a rate over real time, reads as frames per second.
    estado.counters["quadros_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_Quadro, planar_gradiente, false, Padrao::Gradiente)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quadro, planar_ruido, false, Padrao::Ruido)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quadro, remotefx_gradiente, true, Padrao::Gradiente)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quadro, remotefx_ruido, true, Padrao::Ruido)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
