// Our own encoder of the planar bitmap codec (one area of at most 64 x 64 pixels): the colour
// planes, each row after the first as differences from the row above, run-length coded, or
// the raw planes when that comes out smaller. No library, no shared state: areas are encoded
// on any thread at once. The library's encoder reads pixels one at a time through its
// generic colour reader and spent most of a frame's CPU there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ladrilhos.hpp"

namespace zarvo::servidor::planar {

struct Formato {
    bool sem_alfa = true;    // no alpha plane (the client allows it to be skipped)
    bool trocar_rb = false;  // blue plane where red goes and the other way round
};

// Bytes `codificar` may write for a w x h area: never more than the raw planes need.
size_t tamanho_cru(uint32_t largura, uint32_t altura, Formato f);

// Encodes the w x h area at `origem` (B, G, R and an ignored byte a pixel, rows `passo` bytes
// apart, top-down) into `destino`, which holds tamanho_cru bytes, its rows from the bottom up
// as bitmap updates carry them. Gives the bytes written, 0 for an empty area or one wider or
// taller than a tile (ladrilhos::LADO). The ignored byte never reaches the client: with an
// alpha plane every pixel is opaque.
size_t codificar(const uint8_t* origem, size_t passo, uint32_t largura, uint32_t altura, Formato f,
                 uint8_t* destino);

// Whether encoded bytes are run-length coded (else raw planes).
inline bool comprimido(const uint8_t* codificado) { return (codificado[0] & 0x10) != 0; }

}  // namespace zarvo::servidor::planar
