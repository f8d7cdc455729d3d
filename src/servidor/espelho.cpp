/*
 * Keeps the desktop's pixels and a per-tile record of what the client holds, so only changed or
 * never-sent pixels are offered. aplicar and adotar bring pixels in and mark tiles pending,
 * pendentes lists what is owed as whole tiles or loose parts, and enviadas clears what went out.
 * marcar keeps quantos_pendentes_ current, so ha_pendentes needs no scan.
 */
#include "espelho.hpp"

#include <algorithm>
#include <cstring>

namespace zarvo::servidor::espelho {

namespace {

using ladrilhos::LADO;

bool contem(const Retangulo& fora, const Retangulo& dentro) {
    return dentro.x >= fora.x && dentro.y >= fora.y && dentro.x + dentro.largura <= fora.x + fora.largura &&
           dentro.y + dentro.altura <= fora.y + fora.altura;
}

}  // namespace

void Espelho::reiniciar(uint32_t largura, uint32_t altura) {
    largura_ = largura;
    altura_ = altura;
    // Rounded up, so the edge tiles are cut: with a side of 64, 1920 x 1080 gives 30 x 17 tiles,
    // the last row only 56 pixels tall.
    colunas_ = (largura + LADO - 1) / LADO;
    linhas_ = (altura + LADO - 1) / LADO;
    adotado_.reset();
    pixels_.assign(size_t{largura} * altura * 4, 0);
    ladrilhos_.assign(size_t{colunas_} * linhas_, Ladrilho{});
    quantos_pendentes_ = 0;
}

Retangulo Espelho::area_do_ladrilho(uint32_t coluna, uint32_t linha) const {
    const uint32_t x = coluna * LADO, y = linha * LADO;
    return {x, y, std::min(LADO, largura_ - x), std::min(LADO, altura_ - y)};
}

// Moves the pending count by one tile's change of state, so every caller reads the state before
// changing the tile and passes it here afterwards.
void Espelho::marcar(Ladrilho& l, bool pendente_antes) {
    const bool agora = l.sujo || !l.partes.empty();
    if (agora && !pendente_antes) ++quantos_pendentes_;
    if (!agora && pendente_antes) --quantos_pendentes_;
}

void Espelho::aplicar(const uint8_t* dados, size_t passo, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (x >= largura_ || y >= altura_ || w == 0 || h == 0) return;
    w = std::min(w, largura_ - x);
    h = std::min(h, altura_ - y);
    if (adotado_) {
        // An adopted picture is held as const, so it becomes the mirror's own copy before any row
        // is written.
        pixels_.assign(adotado_->begin(), adotado_->begin() + static_cast<ptrdiff_t>(this->passo() * altura_));
        adotado_.reset();
    }
    const size_t linha_espelho = this->passo();
    // Visits every tile the area touches, and each one gets the slice of the area inside it. E.g.
    // x = 100, w = 50 over the tile starting at 64 gives a part from 100 to 128, 28 wide.
    for (uint32_t ly = y / LADO; ly <= (y + h - 1) / LADO; ++ly) {
        for (uint32_t lx = x / LADO; lx <= (x + w - 1) / LADO; ++lx) {
            const Retangulo t = area_do_ladrilho(lx, ly);
            const uint32_t x0 = std::max(x, t.x), y0 = std::max(y, t.y);
            const uint32_t x1 = std::min(x + w, t.x + t.largura), y1 = std::min(y + h, t.y + t.altura);
            const Retangulo parte{x0, y0, x1 - x0, y1 - y0};
            const size_t bytes = size_t{parte.largura} * 4;
            const uint8_t* de = dados + size_t{y0 - y} * passo + size_t{x0 - x} * 4;
            uint8_t* para = pixels_.data() + size_t{y0} * linha_espelho + size_t{x0} * 4;

            Ladrilho& l = ladrilhos_[size_t{ly} * colunas_ + lx];
            const bool antes = l.sujo || !l.partes.empty();
            uint32_t primeira = 0;
            // Only a clean known tile is compared; rows of a dirty tile (already pending) or an
            // unknown tile (no client copy) are copied without comparing.
            if (l.conhecido && !l.sujo) {
                // Rows equal to the mirror's are skipped; from the first that differs on,
                // the rest is copied.
                while (primeira < parte.altura &&
                       std::memcmp(de + size_t{primeira} * passo, para + size_t{primeira} * linha_espelho, bytes) == 0)
                    ++primeira;
                if (primeira == parte.altura) continue;
                l.sujo = true;
            }
            for (uint32_t j = primeira; j < parte.altura; ++j)
                std::memcpy(para + size_t{j} * linha_espelho, de + size_t{j} * passo, bytes);
            if (!l.conhecido) {
                // A part covering the whole tile makes it known and dirty, so it goes out as one
                // whole piece. A smaller part is kept only if no kept part contains it, and it
                // replaces the kept parts it contains.
                if (parte == t) {
                    l.conhecido = true;
                    l.sujo = true;
                    l.partes.clear();
                } else if (std::none_of(l.partes.begin(), l.partes.end(),
                                        [&](const Retangulo& p) { return contem(p, parte); })) {
                    std::erase_if(l.partes, [&](const Retangulo& p) { return contem(parte, p); });
                    l.partes.push_back(parte);
                }
            }
            marcar(l, antes);
        }
    }
}

void Espelho::adotar(std::shared_ptr<const std::span<const uint8_t>> tela) {
    const size_t linha = passo();
    // A missing picture, or one shorter than the desktop, is ignored and leaves the mirror as it
    // was.
    if (!tela || tela->size() < linha * altura_) return;
    const uint8_t* antes = pixels();
    const uint8_t* novo = tela->data();
    for (uint32_t ly = 0; ly < linhas_; ++ly) {
        for (uint32_t lx = 0; lx < colunas_; ++lx) {
            Ladrilho& l = ladrilhos_[size_t{ly} * colunas_ + lx];
            const bool pendente_antes = l.sujo || !l.partes.empty();
            // Clean known tiles with unchanged pixels stay as they are; every other tile, unknown
            // ones included, is now given whole and so becomes known and dirty.
            if (l.conhecido && !l.sujo) {
                const Retangulo t = area_do_ladrilho(lx, ly);
                const size_t inicio = size_t{t.y} * linha + size_t{t.x} * 4;
                bool igual = true;
                for (uint32_t j = 0; j < t.altura && igual; ++j)
                    igual = std::memcmp(novo + inicio + j * linha, antes + inicio + j * linha, size_t{t.largura} * 4) == 0;
                if (igual) continue;
            }
            l.conhecido = true;
            l.sujo = true;
            l.partes.clear();
            marcar(l, pendente_antes);
        }
    }
    adotado_ = std::move(tela);
}

void Espelho::tudo_pendente() {
    for (auto& l : ladrilhos_) {
        const bool antes = l.sujo || !l.partes.empty();
        // Unknown tiles are left with only their parts as pending pieces.
        if (l.conhecido) l.sujo = true;
        marcar(l, antes);
    }
}

void Espelho::pendentes(std::vector<Peca>& saida) const {
    saida.clear();
    if (quantos_pendentes_ == 0) return;
    for (uint32_t ly = 0; ly < linhas_; ++ly)
        for (uint32_t lx = 0; lx < colunas_; ++lx) {
            const Ladrilho& l = ladrilhos_[size_t{ly} * colunas_ + lx];
            // A dirty tile goes out whole and its parts are not listed; a clean known tile
            // contributes nothing.
            if (l.sujo) {
                saida.push_back({area_do_ladrilho(lx, ly), true});
            } else {
                for (const auto& p : l.partes) saida.push_back({p, false});
            }
        }
}

void Espelho::enviadas(const std::vector<Peca>& pecas) {
    for (const Peca& p : pecas) {
        if (p.area.largura == 0 || p.area.altura == 0 || p.area.x >= largura_ || p.area.y >= altura_) continue;
        // The tile is found from the piece's top-left corner; a partial piece is removed only by
        // an exact match with a kept part.
        Ladrilho& l = ladrilhos_[size_t{p.area.y / LADO} * colunas_ + p.area.x / LADO];
        const bool antes = l.sujo || !l.partes.empty();
        if (p.inteira) {
            l.sujo = false;
        } else {
            std::erase(l.partes, p.area);
        }
        marcar(l, antes);
    }
}

}  // namespace zarvo::servidor::espelho
