/*
 * Mirrors the client's pointer cache so a returning shape is named by index. redimensionar sets
 * the slot count, capped at 65536, and a changed count empties every slot. lugar hashes the image,
 * then confirms a hit by comparing size, hotspot and bytes. On a miss it overwrites an empty slot,
 * else the least recently used one, with each touch stamped by a counter bumped per lookup.
 */
#include "cache_ponteiros.hpp"

#include <algorithm>
#include <limits>

namespace zarvo::servidor {

namespace {

// FNV-1a: cheap, and a full comparison confirms every match anyway.
uint64_t resumir(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

void CachePonteiros::redimensionar(uint32_t capacidade) {
    // Indices are 16-bit on the wire.
    capacidade = std::min<uint32_t>(capacidade, std::numeric_limits<uint16_t>::max() + 1u);
    if (capacidade == entradas_.size()) return;
    entradas_.assign(capacidade, Entrada{});
}

CachePonteiros::Lugar CachePonteiros::lugar(const cursor::FormaPonteiro& forma) {
    // With no slots: index 0, never present, and the counter is left untouched.
    if (entradas_.empty()) return {};
    static const std::vector<uint8_t> vazia;
    const auto& bytes = forma.imagem ? *forma.imagem : vazia;
    const uint64_t resumo = resumir(bytes);
    ++relogio_;
    size_t livre = 0;
    for (size_t i = 0; i < entradas_.size(); ++i) {
        auto& e = entradas_[i];
        if (e.ocupada && e.resumo == resumo && e.largura == forma.largura && e.altura == forma.altura &&
            e.quente_x == forma.quente_x && e.quente_y == forma.quente_y &&
            (e.imagem == forma.imagem || (e.imagem && *e.imagem == bytes))) {
            e.uso = relogio_;
            return {static_cast<uint16_t>(i), true};
        }
        // An empty entry first, else the one used longest ago.
        const auto& l = entradas_[livre];
        // Once an empty slot is chosen, nothing replaces it. For example, uso 5 at slot 0 and 2 at
        // slot 1 picks slot 1.
        if (l.ocupada && (!e.ocupada || e.uso < l.uso)) livre = i;
    }
    auto& e = entradas_[livre];
    e = Entrada{true, relogio_, resumo, forma.largura, forma.altura, forma.quente_x, forma.quente_y, forma.imagem};
    return {static_cast<uint16_t>(livre), false};
}

}  // namespace zarvo::servidor
