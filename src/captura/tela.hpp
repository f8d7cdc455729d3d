// The cached place and size of the served monitor, and the rectangle operations on desktop
// areas.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zarvo::tela {

// An area of the desktop in pixels, origin at the top left corner.
struct Retangulo {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t largura = 0;
    uint32_t altura = 0;
    bool operator==(const Retangulo&) const = default;
};

// The served monitor: where its top left corner lies on the screen (the desktop's pixel
// (0, 0), and the origin of the mouse's absolute positions) and its size.
struct MonitorServido {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t largura = 0;
    uint32_t altura = 0;
    bool operator==(const MonitorServido&) const = default;
};

// The cache holds one MonitorServido, written and read whole: a reader never sees the size
// of one monitor with another's place, nor the width of one size with the height of another.
MonitorServido monitor_guardado();
// Written by the capture after each successful set-up.
void guardar_monitor(MonitorServido m);

// Parts of the cache, each as it stands (0 until written); a write of one part keeps the other.
// The programs write the cache whole; tests set and read its parts through these.
std::pair<uint32_t, uint32_t> tamanho_guardado();
void guardar_tamanho(uint32_t largura, uint32_t altura);
std::pair<uint32_t, uint32_t> origem_guardada();
void guardar_origem(uint32_t x, uint32_t y);

// Where the cache is filled from when its size is empty; the X11 layer installs it.
using ConsultaSistema = std::function<MonitorServido()>;
void definir_consulta_sistema(ConsultaSistema consulta);

// The cached monitor in one read, filled from the system first when either size is 0; its
// size clamped to 65535.
MonitorServido monitor_tela();
// Its size alone.
std::pair<uint16_t, uint16_t> tamanho_tela();

// The smallest rectangle that holds both (unsigned arithmetic).
Retangulo unir_retangulos(const Retangulo& a, const Retangulo& b);

// The rectangle cut at the right and bottom edges of a largura x altura desktop;
// nothing when none of it is left. Its x and y are kept.
std::optional<Retangulo> recortar_retangulo(const Retangulo& r, uint32_t largura, uint32_t altura);

}  // namespace zarvo::tela
