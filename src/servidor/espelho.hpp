// The encoder's mirror of the desktop: the latest pixels the capture gave, cut into the 64 x 64
// grid of the screen, and which parts of it the client still lacks. A bitmap is compared
// with the mirror tile by tile (X damage is coarse: a repainted window often changes few of
// its tiles), so only tiles whose pixels changed become pending; pending tiles stay so until
// sent, and when the client is slow a later bitmap just refreshes them, so what goes out is
// always the latest picture, never a queue of old ones. No codec here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ladrilhos.hpp"
#include "tela.hpp"

namespace zarvo::servidor::espelho {

using tela::Retangulo;

// A part of one grid tile to be sent, in desktop coordinates.
struct Peca {
    Retangulo area;
    bool inteira = false;  // the whole tile (cut at the desktop's edges)
    bool operator==(const Peca&) const = default;
};

class Espelho {
public:
    // A new desktop of this size that the client has none of: nothing is pending, and
    // until a tile has been given whole only the parts given are ever sent of it.
    void reiniciar(uint32_t largura, uint32_t altura);

    uint32_t largura() const { return largura_; }
    uint32_t altura() const { return altura_; }
    // The mirror's pixels: B, G, R, X rows of passo() bytes, top-down.
    const uint8_t* pixels() const { return adotado_ ? adotado_->data() : pixels_.data(); }
    size_t passo() const { return size_t{largura_} * 4; }

    // Takes the pixels of a w x h area at (x, y) (B, G, R, X, rows `passo` bytes apart),
    // cut to the desktop. A tile the client has whole becomes pending only if its pixels
    // changed; any part of a tile it does not have yet is pending at once.
    void aplicar(const uint8_t* dados, size_t passo, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

    // The same for a picture of the whole desktop (rows of passo() bytes), which the
    // mirror then keeps as its own pixels instead of copying them.
    void adotar(std::shared_ptr<const std::span<const uint8_t>> tela);

    // Everything the client is to be sent: the whole desktop, its tiles all unknown.
    void tudo_pendente();

    // The pending pieces in the order of the grid (rows from the top, left to right).
    void pendentes(std::vector<Peca>& saida) const;
    bool ha_pendentes() const { return quantos_pendentes_ > 0; }

    // The pieces went out as they stand now in the mirror.
    void enviadas(const std::vector<Peca>& pecas);

private:
    struct Ladrilho {
        bool conhecido = false;  // the client has this whole tile as the mirror had it
        bool sujo = false;       // known, and the mirror has changed it since
        std::vector<Retangulo> partes;  // unknown: the parts given, still to be sent
    };
    Retangulo area_do_ladrilho(uint32_t coluna, uint32_t linha) const;
    void marcar(Ladrilho& l, bool pendente_antes);

    uint32_t largura_ = 0;
    uint32_t altura_ = 0;
    uint32_t colunas_ = 0;
    uint32_t linhas_ = 0;
    std::vector<uint8_t> pixels_;
    // A whole picture taken as it came; copied into pixels_ before any part is written.
    std::shared_ptr<const std::span<const uint8_t>> adotado_;
    std::vector<Ladrilho> ladrilhos_;
    size_t quantos_pendentes_ = 0;  // tiles with something to send
};

}  // namespace zarvo::servidor::espelho
