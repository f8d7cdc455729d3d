#include "planar.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zarvo::servidor::planar {

namespace {

using ladrilhos::LADO;

// The format header's flags.
constexpr uint8_t CABECALHO_RLE = 0x10;
constexpr uint8_t CABECALHO_SEM_ALFA = 0x20;

// A control byte holds up to 15 raw bytes and a run of 0 or 3..15; a run alone of 16..47
// uses the codes 1 and 2 of the run field with the raw field as the extra length.
constexpr int CRUS_MAXIMO = 15;
constexpr int CORRIDA_CURTA = 15;
constexpr int CORRIDA_LONGA = 47;

// Writes a run with no raw bytes; its value is the last raw byte before it. `n` is 3..64 or
// a sum of pieces of those sizes.
uint8_t* corrida(uint8_t* saida, int n) {
    while (n > 0) {
        int parte = n;
        if (parte > CORRIDA_LONGA) parte = n - CORRIDA_LONGA >= 3 ? CORRIDA_LONGA : n - 3;
        if (parte >= 32) {
            *saida++ = static_cast<uint8_t>((parte - 32) << 4 | 2);
        } else if (parte >= 16) {
            *saida++ = static_cast<uint8_t>((parte - 16) << 4 | 1);
        } else {
            *saida++ = static_cast<uint8_t>(parte);
        }
        n -= parte;
    }
    return saida;
}

// Writes `crus` raw bytes followed by a run of `n` copies of the last of them (n is 0 or
// at least 3).
uint8_t* segmento(uint8_t* saida, const uint8_t* crus, int quantos, int n) {
    while (quantos > CRUS_MAXIMO) {
        *saida++ = static_cast<uint8_t>(CRUS_MAXIMO << 4);
        std::memcpy(saida, crus, CRUS_MAXIMO);
        saida += CRUS_MAXIMO;
        crus += CRUS_MAXIMO;
        quantos -= CRUS_MAXIMO;
    }
    if (quantos == 0) return n > 0 ? corrida(saida, n) : saida;
    // The run that shares the control byte leaves either nothing or a run of 3 or more.
    int junto = n;
    if (junto > CORRIDA_CURTA) junto = n - CORRIDA_CURTA >= 3 ? CORRIDA_CURTA : n - 3;
    *saida++ = static_cast<uint8_t>(quantos << 4 | junto);
    std::memcpy(saida, crus, static_cast<size_t>(quantos));
    saida += quantos;
    return n > junto ? corrida(saida, n - junto) : saida;
}

// Rows are kept in arrays with this much room past LADO, so that runs are measured
// eight bytes at a time.
constexpr int FOLGA_LINHA = 8;

// How many bytes from s[i] on equal it, at most w - i.
int corrida_em(const uint8_t* s, int i, int w) {
    int j = i + 1;
    // Most runs in busy rows are a byte long.
    if (j >= w || s[j] != s[i]) return 1;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t v = 0x0101010101010101ull * s[i];
        while (j < w) {
            uint64_t bloco;
            std::memcpy(&bloco, s + j, sizeof bloco);
            if (const uint64_t dif = bloco ^ v) {
                j += std::countr_zero(dif) / 8;
                break;
            }
            j += 8;
        }
        return std::min(j, w) - i;
    }
    while (j < w && s[j] == s[i]) ++j;
    return j - i;
}

// One row of bytes (in an array of LADO + FOLGA_LINHA), run-length coded. A run
// repeats the last raw byte written in the row (0 before any).
uint8_t* linha_rle(const uint8_t* s, int w, uint8_t* saida) {
    int i = 0;
    int inicio = 0;  // first byte not yet written
    uint8_t valor = 0;
    while (i < w) {
        const int r = corrida_em(s, i, w);
        const int j = i + r;
        if (i == inicio && s[i] == valor && r >= 3) {
            saida = corrida(saida, r);
            inicio = i = j;
        } else if (r >= 4) {
            // s[i] closes the raw bytes and the rest of the run repeats it.
            saida = segmento(saida, s + inicio, i + 1 - inicio, r - 1);
            valor = s[i];
            inicio = i = j;
        } else {
            i = j;
        }
    }
    if (inicio < w) saida = segmento(saida, s + inicio, w - inicio, 0);
    return saida;
}

// The channel of each plane in the order they are sent; -1 is the opaque alpha plane.
int canais(Formato f, int* saida) {
    int n = 0;
    if (!f.sem_alfa) saida[n++] = -1;
    saida[n++] = f.trocar_rb ? 0 : 2;
    saida[n++] = 1;
    saida[n++] = f.trocar_rb ? 2 : 0;
    return n;
}

// Splits one row of pixels into its blue, green and red values.
void separar(const uint8_t* p, int w, uint8_t (*canal)[LADO + FOLGA_LINHA]) {
    for (int x = 0; x < w; ++x) {
        canal[0][x] = p[4 * x];
        canal[1][x] = p[4 * x + 1];
        canal[2][x] = p[4 * x + 2];
    }
}

// The differences of a row from the one before it, each as a signed byte folded to
// 0, 1, 2, 3... for 0, -1, 1, -2...
void diferencas(const uint8_t* atual, const uint8_t* anterior, int w, uint8_t* s) {
    for (int x = 0; x < w; ++x) {
        const auto d = static_cast<int8_t>(static_cast<uint8_t>(atual[x] - anterior[x]));
        s[x] = static_cast<uint8_t>((d << 1) ^ (d >> 7));
    }
}

size_t crus(const uint8_t* origem, ptrdiff_t passo, int w, int h, Formato f, uint8_t* destino) {
    destino[0] = f.sem_alfa ? CABECALHO_SEM_ALFA : 0;
    int ordem[4];
    const int n = canais(f, ordem);
    const size_t plano = static_cast<size_t>(w) * h;
    uint8_t* planos[4];
    for (int k = 0; k < n; ++k) planos[k] = destino + 1 + k * plano;
    uint8_t canal[3][LADO + FOLGA_LINHA];
    for (int y = 0; y < h; ++y) {
        separar(origem + y * passo, w, canal);
        for (int k = 0; k < n; ++k) {
            if (ordem[k] < 0) {
                std::memset(planos[k], 0xFF, static_cast<size_t>(w));
            } else {
                std::memcpy(planos[k], canal[ordem[k]], static_cast<size_t>(w));
            }
            planos[k] += w;
        }
    }
    destino[1 + n * plano] = 0;  // the pad byte after raw planes
    return 2 + n * plano;
}

}  // namespace

size_t tamanho_cru(uint32_t largura, uint32_t altura, Formato f) {
    return 2 + size_t{f.sem_alfa ? 3u : 4u} * largura * altura;
}

size_t codificar(const uint8_t* origem, size_t passo, uint32_t largura, uint32_t altura, Formato f,
                 uint8_t* destino) {
    if (largura == 0 || altura == 0 || largura > LADO || altura > LADO) return 0;
    const int w = static_cast<int>(largura);
    const int h = static_cast<int>(altura);
    // Bitmap updates carry their rows from the bottom up.
    const auto passo_abaixo = -static_cast<ptrdiff_t>(passo);
    const uint8_t* baixo = origem + static_cast<size_t>(h - 1) * passo;

    // All planes are coded in one pass over the rows, each into a scratch area of its own
    // big enough for any input, then put one after the other. As soon as the coded rows
    // clearly outgrow the raw ones (noise), or at the end if they are no smaller, the raw
    // planes are sent instead.
    constexpr size_t VAGA_PLANO = LADO * (LADO + LADO / CRUS_MAXIMO + 2);
    uint8_t rascunho[4][VAGA_PLANO];
    uint8_t* saida[4];
    int ordem[4];
    const int n = canais(f, ordem);
    for (int k = 0; k < n; ++k) saida[k] = rascunho[k];
    // The opaque alpha plane: the same two rows every time.
    uint8_t alfa_primeira[VAGA_PLANO / LADO], alfa_resto[VAGA_PLANO / LADO];
    size_t n_alfa_primeira = 0, n_alfa_resto = 0;
    if (!f.sem_alfa) {
        uint8_t s[LADO + FOLGA_LINHA] = {};
        std::memset(s, 0xFF, static_cast<size_t>(w));
        n_alfa_primeira = static_cast<size_t>(linha_rle(s, w, alfa_primeira) - alfa_primeira);
        std::memset(s, 0, static_cast<size_t>(w));
        n_alfa_resto = static_cast<size_t>(linha_rle(s, w, alfa_resto) - alfa_resto);
    }

    uint8_t canais_linha[2][3][LADO + FOLGA_LINHA] = {};
    uint8_t s[LADO + FOLGA_LINHA] = {};
    // The first row is judged apart: its values seldom repeat even when every row below
    // equals the one above it.
    size_t crus_ate_aqui = 0, codificados = 0, primeira = 0;
    const size_t folga = static_cast<size_t>(w) * n / 4;
    for (int y = 0; y < h; ++y) {
        uint8_t(*atual)[LADO + FOLGA_LINHA] = canais_linha[y & 1];
        uint8_t(*anterior)[LADO + FOLGA_LINHA] = canais_linha[(y + 1) & 1];
        separar(baixo + y * passo_abaixo, w, atual);
        for (int k = 0; k < n; ++k) {
            uint8_t* antes = saida[k];
            if (ordem[k] < 0) {
                const uint8_t* linha = y == 0 ? alfa_primeira : alfa_resto;
                const size_t t = y == 0 ? n_alfa_primeira : n_alfa_resto;
                std::memcpy(saida[k], linha, t);
                saida[k] += t;
            } else if (y == 0) {
                saida[k] = linha_rle(atual[ordem[k]], w, saida[k]);
            } else {
                diferencas(atual[ordem[k]], anterior[ordem[k]], w, s);
                saida[k] = linha_rle(s, w, saida[k]);
            }
            codificados += static_cast<size_t>(saida[k] - antes);
        }
        if (y == 0) {
            primeira = codificados;
            continue;
        }
        crus_ate_aqui += static_cast<size_t>(w) * n;
        if (codificados - primeira > crus_ate_aqui + folga) return crus(baixo, passo_abaixo, w, h, f, destino);
    }
    if (codificados + 1 >= tamanho_cru(largura, altura, f)) return crus(baixo, passo_abaixo, w, h, f, destino);
    destino[0] = static_cast<uint8_t>(CABECALHO_RLE | (f.sem_alfa ? CABECALHO_SEM_ALFA : 0));
    uint8_t* fim = destino + 1;
    for (int k = 0; k < n; ++k) {
        const size_t t = static_cast<size_t>(saida[k] - rascunho[k]);
        std::memcpy(fim, rascunho[k], t);
        fim += t;
    }
    return static_cast<size_t>(fim - destino);
}

}  // namespace zarvo::servidor::planar
