// The server's picture of the client's pointer cache: which shape sits at which index, so a
// shape that returns is named by its index instead of being sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cursor.hpp"

namespace zarvo::servidor {

class CachePonteiros {
public:
    explicit CachePonteiros(uint32_t capacidade = 0) { redimensionar(capacidade); }

    // The number of entries the client announced; a new number forgets every entry.
    void redimensionar(uint32_t capacidade);
    uint32_t capacidade() const { return static_cast<uint32_t>(entradas_.size()); }

    struct Lugar {
        uint16_t indice = 0;
        bool presente = false;  // the client holds the shape at `indice` already
    };
    // Where the shape is, or the index to store it at (the least recently used one).
    // Without a cache every shape goes to index 0 and is never present.
    Lugar lugar(const cursor::FormaPonteiro& forma);

private:
    struct Entrada {
        bool ocupada = false;
        uint64_t uso = 0;
        uint64_t resumo = 0;
        uint16_t largura = 0, altura = 0, quente_x = 0, quente_y = 0;
        std::shared_ptr<const std::vector<uint8_t>> imagem;
    };
    std::vector<Entrada> entradas_;
    uint64_t relogio_ = 0;
};

}  // namespace zarvo::servidor
