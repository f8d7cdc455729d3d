#include "rfx_freerdp.hpp"

#include <freerdp/primitives.h>

#include <algorithm>
#include <cstring>

#include "ladrilhos.hpp"

namespace zarvo::servidor::rdp {

namespace {

using ladrilhos::LADO;
// A tile takes tens of microseconds: a worker is woken only for this many of them.
constexpr size_t LADRILHOS_POR_TRABALHADOR = 4;
constexpr size_t COEFICIENTES = LADO * LADO;
// What the context's coder is given for one component, as the library gives it.
constexpr size_t VAGA_COMPONENTE = 4096;
// The lowest band (LL3) of the wavelet's output: its last 64 coefficients, sent as
// differences from one to the next.
constexpr size_t INICIO_LL3 = COEFICIENTES - 64;

// The quantisation of every tile and component (LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1,
// HH1), the one the library itself picks; it travels with each message.
constexpr UINT32 QUANTIZACAO[10] = {6, 6, 6, 6, 7, 7, 8, 8, 8, 9};

void diferencial(INT16* v, size_t n) {
    INT16 anterior = v[0];
    for (size_t i = 1; i < n; ++i) {
        const INT16 atual = v[i];
        v[i] = static_cast<INT16>(atual - anterior);
        anterior = atual;
    }
}

// One tile: its pixels (edge pixels repeated past the surface) to Y, Cb and Cr, then each
// component through wavelet, quantiser, LL3 differences and the entropy coder.
void codificar_ladrilho(const RFX_CONTEXT* c, const primitives_t* prims, const uint8_t* origem, size_t passo, uint32_t w,
                        uint32_t h, RFX_TILE& t) {
    alignas(16) INT16 planos[3][COEFICIENTES];
    alignas(16) INT16 rascunho[2 * COEFICIENTES];
    const uint32_t tw = std::min(LADO, w - t.x), th = std::min(LADO, h - t.y);
    const uint8_t* topo = origem + size_t{t.y} * passo + size_t{t.x} * 4;
    for (uint32_t y = 0; y < LADO; ++y) {
        const uint8_t* p = topo + size_t{std::min(y, th - 1)} * passo;
        INT16* r = planos[0] + y * LADO;
        INT16* g = planos[1] + y * LADO;
        INT16* b = planos[2] + y * LADO;
        for (uint32_t x = 0; x < tw; ++x) {
            b[x] = p[4 * x];
            g[x] = p[4 * x + 1];
            r[x] = p[4 * x + 2];
        }
        for (uint32_t x = tw; x < LADO; ++x) {
            b[x] = b[tw - 1];
            g[x] = g[tw - 1];
            r[x] = r[tw - 1];
        }
    }
    static const prim_size_t LADRILHO{LADO, LADO};
    const INT16* entrada[3] = {planos[0], planos[1], planos[2]};
    INT16* saida[3] = {planos[0], planos[1], planos[2]};
    prims->RGBToYCbCr_16s16s_P3P3(entrada, LADO * sizeof(INT16), saida, LADO * sizeof(INT16), &LADRILHO);

    const UINT32* quant[3] = {QUANTIZACAO, QUANTIZACAO, QUANTIZACAO};
    BYTE* destino[3] = {t.YData, t.CbData, t.CrData};
    UINT16* tamanho[3] = {&t.YLen, &t.CbLen, &t.CrLen};
    for (int k = 0; k < 3; ++k) {
        // The coder expects its output zeroed.
        std::memset(destino[k], 0, VAGA_COMPONENTE);
        c->dwt_2d_encode(planos[k], rascunho);
        c->quantization_encode(planos[k], quant[k]);
        diferencial(planos[k] + INICIO_LL3, 64);
        const int n = c->rlgr_encode(c->mode, planos[k], COEFICIENTES, destino[k], VAGA_COMPONENTE);
        *tamanho[k] = static_cast<UINT16>(std::clamp<int>(n, 0, VAGA_COMPONENTE));
    }
}

}  // namespace

bool LadrilhosRfx::codificar(RFX_CONTEXT* contexto, Equipe& equipe, const RFX_RECT* retangulos, size_t quantos,
                             const uint8_t* origem, uint32_t w, uint32_t h, size_t passo) {
    mensagem_ = RFX_MESSAGE{};
    if (!contexto->dwt_2d_encode || !contexto->quantization_encode || !contexto->rlgr_encode) return false;
    const primitives_t* prims = primitives_get();
    if (!prims || !prims->RGBToYCbCr_16s16s_P3P3) return false;

    // The grid's tiles that some rectangle meets, in the grid's order.
    const uint32_t colunas = (w + LADO - 1) / LADO, linhas = (h + LADO - 1) / LADO;
    marcas_.assign(size_t{colunas} * linhas, 0);
    for (size_t i = 0; i < quantos; ++i) {
        const RFX_RECT& r = retangulos[i];
        if (r.width == 0 || r.height == 0 || r.x >= w || r.y >= h) continue;
        const uint32_t x1 = std::min<uint32_t>(w, r.x + r.width), y1 = std::min<uint32_t>(h, r.y + r.height);
        for (uint32_t ly = r.y / LADO; ly <= (y1 - 1) / LADO; ++ly)
            for (uint32_t lx = r.x / LADO; lx <= (x1 - 1) / LADO; ++lx) marcas_[size_t{ly} * colunas + lx] = 1;
    }
    ladrilhos_.clear();
    for (uint32_t ly = 0; ly < linhas; ++ly)
        for (uint32_t lx = 0; lx < colunas; ++lx) {
            if (!marcas_[size_t{ly} * colunas + lx]) continue;
            RFX_TILE t{};
            t.x = static_cast<UINT16>(lx * LADO);
            t.y = static_cast<UINT16>(ly * LADO);
            t.width = LADO;
            t.height = LADO;
            t.xIdx = static_cast<UINT16>(lx);
            t.yIdx = static_cast<UINT16>(ly);
            ladrilhos_.push_back(t);
        }
    const size_t por_ladrilho = 3 * VAGA_COMPONENTE;
    if (dados_.size() < ladrilhos_.size() * por_ladrilho) dados_.resize(ladrilhos_.size() * por_ladrilho);
    ponteiros_.resize(ladrilhos_.size());
    for (size_t i = 0; i < ladrilhos_.size(); ++i) {
        RFX_TILE& t = ladrilhos_[i];
        t.YData = dados_.data() + i * por_ladrilho;
        t.CbData = t.YData + VAGA_COMPONENTE;
        t.CrData = t.CbData + VAGA_COMPONENTE;
        ponteiros_[i] = &t;
    }
    equipe.para_cada(
        ladrilhos_.size(), [&](size_t i) { codificar_ladrilho(contexto, prims, origem, passo, w, h, ladrilhos_[i]); },
        LADRILHOS_POR_TRABALHADOR);

    mensagem_.frameIdx = quadro_++;
    mensagem_.numRects = static_cast<UINT16>(quantos);
    mensagem_.rects = const_cast<RFX_RECT*>(retangulos);
    mensagem_.freeRects = FALSE;
    mensagem_.numTiles = static_cast<UINT16>(ladrilhos_.size());
    mensagem_.tiles = ponteiros_.data();
    mensagem_.numQuant = 1;
    mensagem_.quantVals = const_cast<UINT32*>(QUANTIZACAO);
    mensagem_.freeArray = FALSE;
    for (const auto& t : ladrilhos_)
        mensagem_.tilesDataSize += static_cast<UINT32>(CABECALHO_LADRILHO_RFX + t.YLen + t.CbLen + t.CrLen);
    return true;
}

}  // namespace zarvo::servidor::rdp
