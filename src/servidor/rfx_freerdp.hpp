// RemoteFX tiles encoded on the encoder's team: the colour conversion, wavelet, quantiser
// and entropy coder are the library's (its primitives and its context's transforms), run one
// tile per item of our team instead of through the context's own thread pool, whose
// hand-offs per tile cost more than the transforms themselves. Gives a message the
// library's writer takes as one of its own.
#pragma once

#include <freerdp/codec/rfx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equipe.hpp"

namespace zarvo::servidor::rdp {

// Bytes of a tile block around its three coded components.
inline constexpr size_t CABECALHO_LADRILHO_RFX = 19;

class LadrilhosRfx {
public:
    // Encodes every 64 x 64 tile of the surface (w x h pixels at `origem`, B, G, R, X rows
    // `passo` bytes apart; the tile grid starts at its top left corner) that meets one of
    // the rectangles (relative to the surface), and makes the message of them. The
    // rectangles and the context must outlive the message; false when the context has no
    // transforms.
    bool codificar(RFX_CONTEXT* contexto, Equipe& equipe, const RFX_RECT* retangulos, size_t quantos,
                   const uint8_t* origem, uint32_t w, uint32_t h, size_t passo);

    // The message of the last codificar, for rfx_write_message (which reads neither of its
    // free flags, both left off). It owns nothing: its tiles are this object's and its
    // rectangles the caller's, so it never goes to rfx_message_free, which hands tiles back
    // to the context's pool and frees the tile array whatever the flags say.
    const RFX_MESSAGE& mensagem() const { return mensagem_; }

private:
    RFX_MESSAGE mensagem_{};
    std::vector<RFX_TILE> ladrilhos_;
    std::vector<RFX_TILE*> ponteiros_;
    std::vector<uint8_t> marcas_;    // which tiles of the grid a rectangle meets
    std::vector<uint8_t> dados_;     // each tile's three coded components
    uint32_t quadro_ = 0;
};

}  // namespace zarvo::servidor::rdp
