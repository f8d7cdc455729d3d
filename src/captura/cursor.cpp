/*
 * Turns a pointer shape in one of three source layouts into a bottom-up BGRA image with a hot
 * spot, or gives the standard arrow when the size, the type or the byte bounds do not fit. It also
 * unpremultiplies X cursor pixels and tests an image for full transparency. converter places
 * source row r at image row h - 1 - r, and checks each source read with dentro before making it.
 */
#include "cursor.hpp"

#include <algorithm>
#include <cstring>

namespace zarvo::cursor {

namespace {

// True when the bytes [inicio, inicio + tamanho) lie inside a buffer of `total` bytes.
bool dentro(uint64_t inicio, uint64_t tamanho, uint64_t total) {
    // Subtracts from total instead of adding inicio + tamanho, so a huge pair cannot wrap around
    // past the check.
    return inicio <= total && tamanho <= total - inicio;
}

// Bits are read from the most significant one down: x = 9 reads byte 1, shifted by 6.
bool bit(const uint8_t* linha, uint32_t x) { return (linha[x / 8] >> (7 - x % 8)) & 1; }

void pixel(uint8_t* p, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

uint16_t limitar(int32_t v, uint32_t lado) {
    // Keeps the hot spot inside the shape: with lado 32, -3 gives 0 and 200 gives 31. lado is
    // never 0 here, because converter rejects empty sides first.
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, static_cast<int64_t>(lado) - 1));
}

}  // namespace

Ponteiro converter(const DescricaoForma& d, std::span<const uint8_t> bytes) {
    const bool mono = d.tipo == static_cast<uint32_t>(Tipo::monocromatico);
    const uint32_t w = d.largura;
    // For the monochrome type, altura counts both masks, so the image is half as tall: 64 gives 32
    // rows.
    const uint32_t h = mono ? d.altura / 2 : d.altura;
    if (w == 0 || w > LADO_MAXIMO || h == 0 || h > LADO_MAXIMO) return PonteiroPadrao{};
    if (!mono && d.tipo != static_cast<uint32_t>(Tipo::colorido) &&
        d.tipo != static_cast<uint32_t>(Tipo::colorido_mascarado))
        return PonteiroPadrao{};

    std::vector<uint8_t> imagem(static_cast<size_t>(w) * h * 4, 0);
    const uint64_t total = bytes.size();
    const uint64_t passo = d.passo;
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* destino = imagem.data() + static_cast<size_t>(h - 1 - r) * w * 4;
        if (mono) {
            // Bytes per mask row, rounded up: w = 10 gives 2.
            const uint64_t n = (w + 7) / 8;
            const uint64_t e = r * passo;
            // The XOR row lies h rows after its matching AND row.
            const uint64_t x_ou = (static_cast<uint64_t>(r) + h) * passo;
            if (!dentro(e, n, total) || !dentro(x_ou, n, total)) return PonteiroPadrao{};
            for (uint32_t x = 0; x < w; ++x) {
                const bool a = bit(bytes.data() + e, x);
                const bool b = bit(bytes.data() + x_ou, x);
                uint8_t* p = destino + x * 4;
                // AND 0 with XOR 1 is white, AND 1 with XOR 0 lets the screen through, and both 0
                // is black.
                if (!a && b)
                    pixel(p, 255, 255, 255, 255);
                else if (a && !b)
                    pixel(p, 0, 0, 0, 0);
                else
                    pixel(p, 0, 0, 0, 255);  // black, and black for the inverted screen too
            }
            continue;
        }
        const uint64_t inicio = r * passo;
        if (!dentro(inicio, static_cast<uint64_t>(w) * 4, total)) return PonteiroPadrao{};
        const uint8_t* fonte = bytes.data() + inicio;
        if (d.tipo == static_cast<uint32_t>(Tipo::colorido)) {
            std::memcpy(destino, fonte, static_cast<size_t>(w) * 4);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = fonte + x * 4;
            uint8_t* p = destino + x * 4;
            // A zero mask byte shows the color opaque. A set mask over black lets the screen
            // through. A set mask over a color would invert the screen, so it is drawn black.
            if (s[3] == 0)
                pixel(p, s[0], s[1], s[2], 255);
            else if (s[0] == 0 && s[1] == 0 && s[2] == 0)
                pixel(p, 0, 0, 0, 0);
            else
                pixel(p, 0, 0, 0, 255);
        }
    }
    FormaPonteiro forma;
    forma.largura = static_cast<uint16_t>(w);
    forma.altura = static_cast<uint16_t>(h);
    forma.quente_x = limitar(d.quente_x, w);
    forma.quente_y = limitar(d.quente_y, h);
    forma.imagem = std::make_shared<const std::vector<uint8_t>>(std::move(imagem));
    return forma;
}

std::vector<uint8_t> de_argb_premultiplicado(std::span<const uint32_t> pixels) {
    std::vector<uint8_t> saida(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t v = pixels[i];
        // Alpha is the top byte, and the lower bytes go blue, green, red from the lowest, which is
        // the order pixel stores them in.
        const uint32_t a = v >> 24;
        uint32_t canais[3] = {v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff};  // b, g, r
        for (auto& c : canais) {
            if (a == 0)
                c = 0;
            else
                c = std::min<uint32_t>(255, (c * 255 + a / 2) / a);
        }
        pixel(saida.data() + i * 4, static_cast<uint8_t>(canais[0]), static_cast<uint8_t>(canais[1]),
              static_cast<uint8_t>(canais[2]), static_cast<uint8_t>(a));
    }
    return saida;
}

bool transparente(std::span<const uint8_t> bgra) {
    // Looks only at each pixel's alpha byte, so an empty span counts as transparent.
    for (size_t i = 3; i < bgra.size(); i += 4)
        if (bgra[i] != 0) return false;
    return true;
}

}  // namespace zarvo::cursor
