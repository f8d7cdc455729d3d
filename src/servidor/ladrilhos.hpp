// How a bitmap is cut into tiles and how encoded pieces are grouped into updates that stay
// under the client's size limit. No codec here: sizes in, groups out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tela.hpp"

namespace zarvo::servidor::ladrilhos {

// Side of the tiles of the desktop's grid, which the mirror, both codecs and the encoder
// share: a RemoteFX tile, and the widest and tallest planar bitmap sent.
inline constexpr uint32_t LADO = 64;

// Bytes an update adds around its pieces: its own header and, per piece, the bitmap
// header with room for the optional compression header.
inline constexpr size_t CABECALHO_ATUALIZACAO = 8;
inline constexpr size_t CABECALHO_PECA = 26;

// What a client without a multifragment limit takes in one unfragmented update, and the
// most we put in one update whatever the client allows (bigger gains nothing).
inline constexpr size_t LIMITE_SEM_FRAGMENTOS = 16256;
inline constexpr size_t LIMITE_MAXIMO = size_t{1} << 20;
// The library raises smaller announcements to one fragment; below this nothing useful fits.
inline constexpr size_t LIMITE_MINIMO = 4096;

// The byte limit of one update for the client's announced MultifragMaxRequestSize
// (0 when it announced none).
size_t limite_atualizacao(uint32_t multifrag);

// Raw planar size of a tile: format header, `planos` planes of one byte a pixel, pad byte.
size_t tamanho_cru(uint32_t largura, uint32_t altura, uint32_t planos);

// The tallest tile (at most LADO) whose raw encoding fits alone in one update of `limite`
// bytes, so that no tile ever needs more than one update.
uint32_t altura_ladrilho(size_t limite, uint32_t planos);

// Replaces `saida` with the tiles covering largura x altura, row by row from the top left,
// each at most LADO wide and `altura_max` tall, placed relative to the area's top left
// corner. Nothing for an empty area.
void ladrilhar(uint32_t largura, uint32_t altura, uint32_t altura_max, std::vector<tela::Retangulo>& saida);

// Counts what one update holds so far.
class Lote {
public:
    explicit Lote(size_t limite = LIMITE_SEM_FRAGMENTOS) : limite_(limite) {}
    void definir_limite(size_t limite) { limite_ = limite; }
    // True when one more piece of `bytes` still fits.
    bool cabe(size_t bytes) const { return tamanho() + CABECALHO_PECA + bytes <= limite_; }
    void somar(size_t bytes) {
        dados_ += bytes;
        ++pecas_;
    }
    void zerar() {
        dados_ = 0;
        pecas_ = 0;
    }
    size_t dados() const { return dados_; }
    // The update's size as counted against the limit.
    size_t tamanho() const { return CABECALHO_ATUALIZACAO + pecas_ * CABECALHO_PECA + dados_; }

private:
    size_t limite_;
    size_t dados_ = 0;
    size_t pecas_ = 0;
};

// Groups pieces in order: the index of the first piece of each group, each group's pieces
// summing (with `por_peca` bytes each and `fixo` once) to at most `limite`. A piece too big
// for a group alone gets one of its own. Replaces `inicios`.
void agrupar(const std::vector<size_t>& tamanhos, size_t fixo, size_t por_peca, size_t limite,
             std::vector<size_t>& inicios);

}  // namespace zarvo::servidor::ladrilhos
