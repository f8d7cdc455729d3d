/*
 * Geometry the popups share, with no display involved: rounding with saturation, the strips of a
 * rounded window shape, the lengths at a scale with the dot's box, and the published work area
 * clipped to the monitor.
 */
#include "popup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

int32_t arredondar(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // half away from zero
    // Saturates, so 3e9 gives INT32_MAX rather than a cast out of range.
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

std::vector<Ret> forma_arredondada(int w, int h, int e) {
    std::vector<Ret> r;
    if (w <= 0 || h <= 0) return r;
    const double a = e / 2.0;
    auto recuo = [&](int y) {
        // Distance into the corner band from the nearer edge, at the row's centre.
        const double yc = std::min(y + 0.5, h - y - 0.5);
        if (a <= 0 || yc >= a) return 0;
        const double dy = a - yc;
        return static_cast<int>(std::lround(a - std::sqrt(a * a - dy * dy)));
    };
    // Example w=h=10, e=4 (a=2): row 0 cuts 1, rows 1 to 8 cut 0, row 9 cuts 1, giving three
    // strips {1,0,9,1}, {0,1,10,9}, {1,9,9,10}.
    for (int y = 0; y < h; ++y) {
        // Capped at w/2 so that the right edge w - x never falls left of x.
        const int x = std::min(recuo(y), w / 2);
        // The right edge is w - x, so an equal left edge means an equal strip, and touching rows
        // merge into one band.
        if (!r.empty() && r.back().esquerda == x && r.back().baixo == y) {
            r.back().baixo = y + 1;
        } else {
            r.push_back(Ret{x, y, w - x, y + 1});
        }
    }
    return r;
}

MedidasPopup medidas_popup(float s, const UnidadesPopup& n) {
    const Escala L{s};
    MedidasPopup m;
    m.escala = s;
    m.largura = L(n.largura);
    m.altura = L(n.altura);
    m.canto = L(n.canto);
    m.margem = L(n.margem);
    m.ponto_d = L(n.ponto_d);
    m.raio_botao = L(n.raio_botao);
    m.fonte_titulo = L(n.fonte_titulo);
    m.fonte_detalhe = L(n.fonte_detalhe);
    m.fonte_botao = L(n.fonte_botao);
    return m;
}

Ret ponto_popup(const MedidasPopup& m, int topo) {
    return Ret{m.margem, topo, m.margem + m.ponto_d + 1, topo + m.ponto_d + 1};
}

Ret area_de_trabalho(const std::vector<long>& net_workarea, const Ret& monitor) {
    // Fewer than four values or an empty size falls back to the whole monitor.
    if (net_workarea.size() < 4 || net_workarea[2] <= 0 || net_workarea[3] <= 0) return monitor;
    // In 64 bits: the property's values are whatever a client wrote, and their sums must
    // not overflow.
    const long long x = net_workarea[0], y = net_workarea[1], w = net_workarea[2], h = net_workarea[3];
    const long long esquerda = std::max<long long>(x, monitor.esquerda);
    const long long topo = std::max<long long>(y, monitor.topo);
    const long long direita = std::min<long long>(x + w, monitor.direita);
    const long long baixo = std::min<long long>(y + h, monitor.baixo);
    // Example: work area {0,30,1920,1050} against monitor {1920,0,3840,1080} gives left 1920 and
    // right 1920, so the whole monitor is used.
    if (direita <= esquerda || baixo <= topo) return monitor;
    return Ret{static_cast<int>(esquerda), static_cast<int>(topo), static_cast<int>(direita), static_cast<int>(baixo)};
}

}  // namespace zarvo
