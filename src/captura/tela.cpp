/*
 * Keeps one served-monitor record behind a lock, with readers and writers for the whole record and
 * for its parts. When the cached size is empty, it falls back to an installed system query. It
 * also unites and clips desktop rectangles.
 */
#include "tela.hpp"

#include <algorithm>
#include <mutex>

namespace zarvo::tela {

namespace {
// Read on every mouse event and written on each capture set-up: a plain lock is enough.
std::mutex trava_monitor;
// Zero until the first write, so the first monitor_tela call asks the system.
MonitorServido monitor;
std::mutex trava_consulta;
// Empty until definir_consulta_sistema runs, and until then monitor_tela gives an all-zero
// monitor.
ConsultaSistema consulta_sistema;

uint32_t ate_16_bits(uint32_t v) { return std::min<uint32_t>(v, 65535); }
}  // namespace

MonitorServido monitor_guardado() {
    std::lock_guard<std::mutex> g(trava_monitor);
    return monitor;
}

void guardar_monitor(MonitorServido m) {
    std::lock_guard<std::mutex> g(trava_monitor);
    monitor = m;
}

std::pair<uint32_t, uint32_t> tamanho_guardado() {
    const MonitorServido m = monitor_guardado();
    return {m.largura, m.altura};
}

void guardar_tamanho(uint32_t largura, uint32_t altura) {
    std::lock_guard<std::mutex> g(trava_monitor);
    monitor.largura = largura;
    monitor.altura = altura;
}

std::pair<uint32_t, uint32_t> origem_guardada() {
    const MonitorServido m = monitor_guardado();
    return {m.x, m.y};
}

void guardar_origem(uint32_t x, uint32_t y) {
    std::lock_guard<std::mutex> g(trava_monitor);
    monitor.x = x;
    monitor.y = y;
}

void definir_consulta_sistema(ConsultaSistema consulta) {
    std::lock_guard<std::mutex> g(trava_consulta);
    consulta_sistema = std::move(consulta);
}

MonitorServido monitor_tela() {
    MonitorServido m = monitor_guardado();
    if (m.largura == 0 || m.altura == 0) {
        // The query is copied out under its lock and then called with no lock held, so a slow
        // query blocks no reader of the cache.
        ConsultaSistema c;
        {
            std::lock_guard<std::mutex> g(trava_consulta);
            c = consulta_sistema;
        }
        m = c ? c() : MonitorServido{};
        // Stored even when it is still empty, and then the next call asks again.
        guardar_monitor(m);
    }
    // Clamped after storing, so the cache keeps the full size while callers get at most 65535.
    m.largura = ate_16_bits(m.largura);
    m.altura = ate_16_bits(m.altura);
    return m;
}

std::pair<uint16_t, uint16_t> tamanho_tela() {
    const MonitorServido m = monitor_tela();
    return {static_cast<uint16_t>(m.largura), static_cast<uint16_t>(m.altura)};
}

Retangulo unir_retangulos(const Retangulo& a, const Retangulo& b) {
    const uint32_t x = std::min(a.x, b.x);
    const uint32_t y = std::min(a.y, b.y);
    const uint32_t direita = std::max(a.x + a.largura, b.x + b.largura);
    const uint32_t baixo = std::max(a.y + a.altura, b.y + b.altura);
    // a = {0, 0, 10, 10} and b = {5, 20, 10, 5} give {0, 0, 15, 25}.
    return {x, y, direita - x, baixo - y};
}

std::optional<Retangulo> recortar_retangulo(const Retangulo& r, uint32_t largura, uint32_t altura) {
    const uint32_t direita = std::min(r.x + r.largura, largura);
    const uint32_t baixo = std::min(r.y + r.altura, altura);
    // r = {1900, 0, 100, 50} on a 1920 x 1080 desktop gives width 20. An r that starts at or
    // beyond an edge gives nothing.
    if (direita <= r.x || baixo <= r.y) return std::nullopt;
    return Retangulo{r.x, r.y, direita - r.x, baixo - r.y};
}

}  // namespace zarvo::tela
