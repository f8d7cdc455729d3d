// The pointer's shape as a 32-bit image with transparency, from the platform's forms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace zarvo::cursor {

// The system's standard arrow.
struct PonteiroPadrao {
    bool operator==(const PonteiroPadrao&) const = default;
};

// A pointer image: largura x altura pixels of blue, green, red, alpha, rows from the
// bottom up, with no gap between rows.
struct FormaPonteiro {
    uint16_t largura = 0;
    uint16_t altura = 0;
    uint16_t quente_x = 0;
    uint16_t quente_y = 0;
    std::shared_ptr<const std::vector<uint8_t>> imagem;
};

// What a conversion gives: a shape, or the standard arrow when the shape cannot be shown.
using Ponteiro = std::variant<FormaPonteiro, PonteiroPadrao>;

// How the source bytes are laid out.
enum class Tipo : uint32_t {
    monocromatico = 1,      // an AND mask of h rows, then an XOR mask of h rows, 1 bit a pixel
    colorido = 2,           // blue, green, red, alpha
    colorido_mascarado = 4, // blue, green, red, mask
};

// The platform's description of a shape; `tipo` may hold a value outside Tipo.
struct DescricaoForma {
    uint32_t tipo = 0;
    uint32_t largura = 0;
    uint32_t altura = 0;  // for the monochrome type, both masks together
    uint32_t passo = 0;   // bytes from one source row to the next
    int32_t quente_x = 0;
    int32_t quente_y = 0;
};

// Larger shapes are replaced by the standard arrow.
inline constexpr uint32_t LADO_MAXIMO = 96;

Ponteiro converter(const DescricaoForma& descricao, std::span<const uint8_t> bytes);

// A cursor image as X delivers it (premultiplied ARGB in the low 32 bits of each value,
// rows from the top) turned into straight blue, green, red, alpha bytes, rows from the top.
std::vector<uint8_t> de_argb_premultiplicado(std::span<const uint32_t> pixels);

// True when every pixel's alpha is 0 (bytes as de_argb_premultiplicado gives them).
bool transparente(std::span<const uint8_t> bgra);

}  // namespace zarvo::cursor
