#include "codificador_freerdp.hpp"

#include <freerdp/codec/color.h>
#include <freerdp/codec/rfx.h>
#include <freerdp/freerdp.h>
#include <freerdp/peer.h>
#include <freerdp/pointer.h>
#include <freerdp/settings.h>
#include <freerdp/update.h>
#include <winpr/stream.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "cache_ponteiros.hpp"
#include "equipe.hpp"
#include "espelho.hpp"
#include "ladrilhos.hpp"
#include "planar.hpp"
#include "rfx_freerdp.hpp"
#include "tela.hpp"

namespace zarvo::servidor::rdp {

namespace {

// Bitmap data flags of the wire format; the library's headers do not name them.
constexpr UINT32 BITMAP_COMPRIMIDO = 0x0001;
constexpr UINT32 SEM_CABECALHO_COMPRESSAO = 0x0400;

// Large pointer capability flags.
constexpr UINT32 PONTEIRO_96 = 0x0001;
constexpr UINT32 PONTEIRO_384 = 0x0002;
constexpr uint32_t LADO_PONTEIRO_PEQUENO = 32;
constexpr uint32_t LADO_PONTEIRO_MEDIO = 96;
constexpr uint32_t LADO_PONTEIRO_GRANDE = 384;
// A pointer update's fields around its two masks.
constexpr size_t SOBRA_PONTEIRO = 32;

// RemoteFX: room for the message's own blocks (the stream headers after a reset, frame
// begin and end, region and tile set) plus the surface bits header around it.
constexpr size_t SOBRA_MENSAGEM_RFX = 256;

// Workers of the encoder's team at most (the connection thread works too).
constexpr unsigned TRABALHADORES_MAXIMO = 4;
// A planar tile takes microseconds: a worker is woken only for this many of them.
constexpr size_t FAIXAS_POR_TRABALHADOR = 32;
// Tiles sent between two looks at the client's output: a quarter of a 1080p screen.
constexpr size_t PECAS_POR_GRUPO = 128;

struct LiberaRfx {
    void operator()(RFX_CONTEXT* c) const { rfx_context_free(c); }
};
struct LiberaFluxo {
    void operator()(wStream* s) const { Stream_Free(s, TRUE); }
};
using Rfx = std::unique_ptr<RFX_CONTEXT, LiberaRfx>;
using Fluxo = std::unique_ptr<wStream, LiberaFluxo>;

template <class... F>
struct Visitante : F... {
    using F::operator()...;
};
template <class... F>
Visitante(F...) -> Visitante<F...>;

// One strip of a pending piece as planar: at most 64 wide and as tall as one update can
// take raw; where its bytes are in the arena and how many.
struct Faixa {
    tela::Retangulo area;
    size_t inicio = 0;
    size_t tamanho = 0;
};

}  // namespace

struct Codificador::Interno {
    explicit Interno(rdpContext* c) : contexto(c) {}

    rdpContext* contexto;
    bool pronto = false;
    std::optional<Erro> falha;

    // What the client has, as the settings said at the last reiniciar.
    uint32_t largura_tela = 0;
    uint32_t altura_tela = 0;
    size_t limite = ladrilhos::LIMITE_SEM_FRAGMENTOS;
    bool usar_rfx = false;
    bool marcar_quadros = false;
    bool sem_cabecalho_compressao = true;
    bool compressao = false;  // the client takes bulk-compressed updates
    planar::Formato formato;
    uint32_t codec_rfx = RDP_CODEC_ID_REMOTEFX;
    UINT32 ponteiro_grande = 0;

    // The desktop as the client is to see it, and what it still lacks.
    espelho::Espelho espelho;
    std::vector<espelho::Peca> todas;
    std::vector<espelho::Peca> pecas;  // the group being sent
    size_t cursor = 0;                 // the grid tile the next group starts from
    std::unique_ptr<Equipe> equipe;

    // Planar.
    uint32_t altura_ladrilho = ladrilhos::LADO;
    std::vector<Faixa> faixas;
    std::vector<tela::Retangulo> cortes;
    std::vector<uint8_t> arena;  // the encoded strips of one round
    std::vector<BITMAP_DATA> lote_pecas;
    ladrilhos::Lote lote;
    size_t lote_crus = 0;  // bytes of raw strips in the update being filled

    // RemoteFX.
    Rfx rfx;
    LadrilhosRfx ladrilhos_rfx;
    Fluxo fluxo;
    std::vector<RFX_RECT> retangulos;
    std::vector<size_t> tamanhos;
    std::vector<size_t> inicios;
    uint32_t quadro = 0;

    // Pointers.
    CachePonteiros cache;
    std::vector<uint8_t> mascara_and;  // all zero: the colour image alone decides

    void reiniciar();
    Vazio preparar_rfx();

    Vazio receber(const captura::AtualizacaoTela& a);
    Vazio enviar_bitmap(const captura::Bitmap& b);
    bool saida_bloqueada() const;
    Vazio descarregar();
    Vazio enviar_planar();
    Vazio despachar();
    // False when a tile would not fit one update: the caller sends planar instead.
    Resultado<bool> enviar_rfx();
    Vazio marcar(UINT32 acao);

    Vazio enviar_sistema(UINT32 tipo);
    Vazio enviar_forma(const cursor::FormaPonteiro& f);
};

void Codificador::Interno::reiniciar() {
    pronto = true;
    falha.reset();
    const rdpSettings* s = contexto->settings;
    largura_tela = freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth);
    altura_tela = freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight);
    limite = ladrilhos::limite_atualizacao(freerdp_settings_get_uint32(s, FreeRDP_MultifragMaxRequestSize));
    usar_rfx = freerdp_settings_get_bool(s, FreeRDP_RemoteFxCodec);
    marcar_quadros = freerdp_settings_get_bool(s, FreeRDP_SurfaceFrameMarkerEnabled);
    const uint32_t id = freerdp_settings_get_uint32(s, FreeRDP_RemoteFxCodecId);
    codec_rfx = id != 0 ? id : static_cast<uint32_t>(RDP_CODEC_ID_REMOTEFX);
    sem_cabecalho_compressao = freerdp_settings_get_bool(s, FreeRDP_NoBitmapCompressionHeader);
    compressao = freerdp_settings_get_bool(s, FreeRDP_CompressionEnabled);
    ponteiro_grande = freerdp_settings_get_uint32(s, FreeRDP_LargePointerFlag);
    cache.redimensionar(freerdp_settings_get_uint32(s, FreeRDP_PointerCacheSize));

    // Without an alpha plane the decoder reads the planes the same way whatever the
    // client's colour-fidelity flag; with one, a client with that flag set takes them
    // with red and blue the other way round.
    formato.sem_alfa = freerdp_settings_get_bool(s, FreeRDP_DrawAllowSkipAlpha);
    formato.trocar_rb = !formato.sem_alfa && freerdp_settings_get_bool(s, FreeRDP_DrawAllowDynamicColorFidelity);
    altura_ladrilho = ladrilhos::altura_ladrilho(limite, formato.sem_alfa ? 3 : 4);
    lote.definir_limite(limite);
    lote.zerar();
    lote_pecas.clear();

    // The client starts afresh: it has none of the desktop.
    espelho.reiniciar(largura_tela, altura_tela);
    cursor = 0;
    if (!equipe) equipe = std::make_unique<Equipe>(Equipe::sugeridos(TRABALHADORES_MAXIMO));

    if (usar_rfx) {
        if (auto r = preparar_rfx(); !r) falha = std::move(r).erro();
    }
}

Vazio Codificador::Interno::preparar_rfx() {
    if (!rfx) {
        rfx.reset(rfx_context_new(TRUE));
        if (!rfx) return Erro("criando o contexto RemoteFX");
    }
    if (!fluxo) {
        fluxo.reset(Stream_New(nullptr, 64 * 1024));
        if (!fluxo) return Erro("criando o fluxo RemoteFX");
    }
    // The reset also sends the stream headers again before the next frame.
    if (!rfx_context_reset(rfx.get(), std::max<uint32_t>(largura_tela, 1), std::max<uint32_t>(altura_tela, 1)))
        return Erro("reiniciando o contexto RemoteFX");
    rfx_context_set_pixel_format(rfx.get(), PIXEL_FORMAT_BGRX32);
    return {};
}

Vazio Codificador::Interno::enviar_bitmap(const captura::Bitmap& b) {
    if (b.largura == 0 || b.altura == 0) return {};
    const size_t linha = size_t{b.largura} * 4;
    if (!b.dados || b.dados->size() < linha * b.altura) return Erro("bitmap com dados incompletos");
    // The mirror has the client's size: what lies beyond it (a client that cannot resize)
    // is cut off there. A picture of exactly the whole desktop becomes the mirror itself.
    if (b.x == 0 && b.y == 0 && b.largura == espelho.largura() && b.altura == espelho.altura()) {
        espelho.adotar(b.dados);
    } else {
        espelho.aplicar(b.dados->data(), linha, b.x, b.y, b.largura, b.altura);
    }
    return {};
}

bool Codificador::Interno::saida_bloqueada() const {
    freerdp_peer* p = contexto->peer;
    return p && p->IsWriteBlocked && p->IsWriteBlocked(p);
}

Vazio Codificador::Interno::descarregar() {
    espelho.pendentes(todas);
    if (todas.empty()) return {};
    // Round the screen from the tile after the last one sent.
    const uint32_t colunas = (espelho.largura() + ladrilhos::LADO - 1) / ladrilhos::LADO;
    const auto indice = [&](const espelho::Peca& p) {
        return size_t{p.area.y / ladrilhos::LADO} * colunas + p.area.x / ladrilhos::LADO;
    };
    const auto meio = std::find_if(todas.begin(), todas.end(), [&](const auto& p) { return indice(p) >= cursor; });
    std::rotate(todas.begin(), meio, todas.end());
    for (size_t inicio = 0; inicio < todas.size(); inicio += PECAS_POR_GRUPO) {
        const size_t fim = std::min(todas.size(), inicio + PECAS_POR_GRUPO);
        pecas.assign(todas.begin() + static_cast<ptrdiff_t>(inicio), todas.begin() + static_cast<ptrdiff_t>(fim));
        bool feito = false;
        if (usar_rfx) {
            auto r = enviar_rfx();
            if (!r) return std::move(r).erro();
            feito = *r;
        }
        if (!feito) {
            if (auto r = enviar_planar(); !r) return r;
        }
        espelho.enviadas(pecas);
        cursor = indice(pecas.back()) + 1;
        // A slow client: the rest waits, and takes whatever the desktop shows meanwhile.
        if (saida_bloqueada()) break;
    }
    return {};
}

Vazio Codificador::Interno::enviar_planar() {
    // Each piece in strips that fit one update raw; the strips are encoded by the team,
    // each into its own place in the arena, then sent in order.
    faixas.clear();
    const size_t vaga = planar::tamanho_cru(ladrilhos::LADO, altura_ladrilho, formato);
    for (const auto& p : pecas) {
        ladrilhos::ladrilhar(p.area.largura, p.area.altura, altura_ladrilho, cortes);
        for (const auto& c : cortes)
            faixas.push_back({{p.area.x + c.x, p.area.y + c.y, c.largura, c.altura}, faixas.size() * vaga, 0});
    }
    if (arena.size() < faixas.size() * vaga) arena.resize(faixas.size() * vaga);
    const uint8_t* pixels = espelho.pixels();
    const size_t passo = espelho.passo();
    equipe->para_cada(faixas.size(), [&](size_t i) {
        Faixa& f = faixas[i];
        f.tamanho = planar::codificar(pixels + size_t{f.area.y} * passo + size_t{f.area.x} * 4, passo, f.area.largura,
                                      f.area.altura, formato, arena.data() + f.inicio);
    }, FAIXAS_POR_TRABALHADOR);

    lote.zerar();
    lote_pecas.clear();
    lote_crus = 0;
    for (const Faixa& f : faixas) {
        if (f.tamanho == 0) return Erro("comprimindo ladrilho planar");
        if (!lote.cabe(f.tamanho)) {
            if (auto e = despachar(); !e) return e;
            if (!lote.cabe(f.tamanho)) return Erro("ladrilho maior que o limite do cliente");
        }
        BITMAP_DATA d{};
        d.destLeft = f.area.x;
        d.destTop = f.area.y;
        d.destRight = f.area.x + f.area.largura - 1;
        d.destBottom = f.area.y + f.area.altura - 1;
        d.width = f.area.largura;
        d.height = f.area.altura;
        d.bitsPerPixel = 32;
        d.flags = BITMAP_COMPRIMIDO | (sem_cabecalho_compressao ? SEM_CABECALHO_COMPRESSAO : 0);
        d.cbCompMainBodySize = static_cast<UINT32>(f.tamanho);
        d.cbScanWidth = f.area.largura * 4;
        d.cbUncompressedSize = f.area.largura * f.area.altura * 4;
        d.bitmapLength = static_cast<UINT32>(f.tamanho);
        d.bitmapDataStream = arena.data() + f.inicio;
        d.compressed = TRUE;
        lote_pecas.push_back(d);
        lote.somar(f.tamanho);
        if (!planar::comprimido(arena.data() + f.inicio)) lote_crus += f.tamanho;
    }
    return despachar();
}

Vazio Codificador::Interno::despachar() {
    if (lote_pecas.empty()) return {};
    BITMAP_UPDATE u{};
    u.count = static_cast<UINT32>(lote_pecas.size());
    u.number = u.count;
    u.rectangles = lote_pecas.data();
    // Raw planes (noise, photographs) hardly shrink under the bulk compressor, which then
    // costs more than all the rest of the frame: an update made mostly of them goes as it is.
    rdpSettings* s = contexto->settings;
    const bool comprimir = compressao && lote_crus * 2 < lote.dados();
    s->CompressionEnabled = comprimir ? TRUE : FALSE;
    const BOOL ok = contexto->update->BitmapUpdate(contexto, &u);
    s->CompressionEnabled = compressao ? TRUE : FALSE;
    lote_pecas.clear();
    lote.zerar();
    lote_crus = 0;
    if (!ok) return Erro("atualizacao de bitmap nao enviada");
    return {};
}

Resultado<bool> Codificador::Interno::enviar_rfx() {
    // Whole tiles side by side in a row become one rectangle; parts go as they are.
    retangulos.clear();
    for (const auto& p : pecas) {
        if (p.inteira && !retangulos.empty()) {
            RFX_RECT& u = retangulos.back();
            if (u.y == p.area.y && u.height == p.area.altura && u.x + u.width == p.area.x &&
                u.width % ladrilhos::LADO == 0) {
                u.width = static_cast<UINT16>(u.width + p.area.largura);
                continue;
            }
        }
        retangulos.push_back({static_cast<UINT16>(p.area.x), static_cast<UINT16>(p.area.y),
                              static_cast<UINT16>(p.area.largura), static_cast<UINT16>(p.area.altura)});
    }
    // The surface is the rectangles' bounding box; they are given relative to it.
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    for (const auto& r : retangulos) {
        x0 = std::min<uint32_t>(x0, r.x);
        y0 = std::min<uint32_t>(y0, r.y);
        x1 = std::max<uint32_t>(x1, r.x + r.width);
        y1 = std::max<uint32_t>(y1, r.y + r.height);
    }
    for (auto& r : retangulos) {
        r.x = static_cast<UINT16>(r.x - x0);
        r.y = static_cast<UINT16>(r.y - y0);
    }
    const uint32_t w = x1 - x0, h = y1 - y0;
    const uint8_t* origem = espelho.pixels() + size_t{y0} * espelho.passo() + size_t{x0} * 4;
    if (!ladrilhos_rfx.codificar(rfx.get(), *equipe, retangulos.data(), retangulos.size(), origem, w, h,
                                 espelho.passo()))
        return Erro("codificando RemoteFX");
    const RFX_MESSAGE* m = &ladrilhos_rfx.mensagem();

    tamanhos.clear();
    size_t maior = 0;
    for (UINT16 i = 0; i < m->numTiles; ++i) {
        const RFX_TILE* t = m->tiles[i];
        tamanhos.push_back(CABECALHO_LADRILHO_RFX + t->YLen + t->CbLen + t->CrLen);
        maior = std::max(maior, tamanhos.back());
    }
    if (tamanhos.empty()) return true;
    const size_t fixo = SOBRA_MENSAGEM_RFX + 8 * size_t{m->numRects} + 5 * size_t{m->numQuant};
    if (fixo + maior > limite) return false;

    // Each group of tiles goes out as a message of its own, every one carrying the whole
    // region and quantisation table: a copy of the message with some of its tiles, owning
    // nothing, like it.
    ladrilhos::agrupar(tamanhos, fixo, 0, limite, inicios);
    if (marcar_quadros) {
        ++quadro;
        if (auto e = marcar(SURFACECMD_FRAMEACTION_BEGIN); !e) return std::move(e).erro();
    }
    for (size_t g = 0; g < inicios.size(); ++g) {
        const size_t fim = g + 1 < inicios.size() ? inicios[g + 1] : tamanhos.size();
        RFX_MESSAGE parte = *m;
        parte.numTiles = static_cast<UINT16>(fim - inicios[g]);
        parte.tiles = m->tiles + inicios[g];
        parte.tilesDataSize = 0;
        for (size_t i = inicios[g]; i < fim; ++i) parte.tilesDataSize += static_cast<UINT32>(tamanhos[i]);

        Stream_SetPosition(fluxo.get(), 0);
        if (!rfx_write_message(rfx.get(), fluxo.get(), &parte)) return Erro("escrevendo mensagem RemoteFX");
        const size_t comprimento = Stream_GetPosition(fluxo.get());
        if (comprimento + ladrilhos::CABECALHO_ATUALIZACAO + ladrilhos::CABECALHO_PECA > limite)
            return Erro("mensagem RemoteFX maior que o limite do cliente");

        SURFACE_BITS_COMMAND cmd{};
        cmd.cmdType = CMDTYPE_STREAM_SURFACE_BITS;
        cmd.destLeft = x0;
        cmd.destTop = y0;
        cmd.destRight = x1;
        cmd.destBottom = y1;
        cmd.bmp.bpp = 32;
        cmd.bmp.codecID = static_cast<UINT16>(codec_rfx);
        cmd.bmp.width = static_cast<UINT16>(w);
        cmd.bmp.height = static_cast<UINT16>(h);
        cmd.bmp.bitmapDataLength = static_cast<UINT32>(comprimento);
        cmd.bmp.bitmapData = Stream_Buffer(fluxo.get());
        // Already entropy-coded: bulk compression would only cost time.
        cmd.skipCompression = TRUE;
        if (!contexto->update->SurfaceBits(contexto, &cmd)) return Erro("surface bits nao enviados");
    }
    if (marcar_quadros) {
        if (auto e = marcar(SURFACECMD_FRAMEACTION_END); !e) return std::move(e).erro();
    }
    return true;
}

Vazio Codificador::Interno::marcar(UINT32 acao) {
    SURFACE_FRAME_MARKER marca{};
    marca.frameAction = acao;
    marca.frameId = quadro;
    if (!contexto->update->SurfaceFrameMarker(contexto, &marca)) return Erro("marca de quadro nao enviada");
    return {};
}

Vazio Codificador::Interno::enviar_sistema(UINT32 tipo) {
    POINTER_SYSTEM_UPDATE u{};
    u.type = tipo;
    if (!contexto->update->pointer->PointerSystem(contexto, &u)) return Erro("ponteiro do sistema nao enviado");
    return {};
}

Vazio Codificador::Interno::enviar_forma(const cursor::FormaPonteiro& f) {
    const uint32_t w = f.largura;
    const uint32_t h = f.altura;
    const size_t bytes_xor = size_t{w} * h * 4;
    const bool pequeno = w <= LADO_PONTEIRO_PEQUENO && h <= LADO_PONTEIRO_PEQUENO;
    const bool medio = (ponteiro_grande & PONTEIRO_96) && w <= LADO_PONTEIRO_MEDIO && h <= LADO_PONTEIRO_MEDIO;
    const bool grande = (ponteiro_grande & PONTEIRO_384) && w <= LADO_PONTEIRO_GRANDE && h <= LADO_PONTEIRO_GRANDE;
    // A shape the client cannot hold (by its size, its cache or its update limit) or that
    // is not whole becomes the standard arrow, as the capture does with shapes it cannot
    // convert.
    const size_t bytes_and = size_t{(w + 15) / 16} * 2 * h;
    if (w == 0 || h == 0 || !f.imagem || f.imagem->size() != bytes_xor || !(pequeno || medio || grande) ||
        cache.capacidade() == 0 || bytes_xor + bytes_and + SOBRA_PONTEIRO > limite)
        return enviar_sistema(SYSPTR_DEFAULT);

    const auto lugar = cache.lugar(f);
    if (lugar.presente) {
        POINTER_CACHED_UPDATE u{};
        u.cacheIndex = lugar.indice;
        if (!contexto->update->pointer->PointerCached(contexto, &u)) return Erro("ponteiro em cache nao enviado");
        return {};
    }

    // AND mask rows are padded to 2 bytes; all zero, so the colour image (with alpha)
    // decides each pixel. The image's rows already run from the bottom up.
    if (mascara_and.size() < bytes_and) mascara_and.resize(bytes_and, 0);
    BYTE* xor_ = const_cast<BYTE*>(f.imagem->data());
    const UINT16 quente_x = static_cast<UINT16>(std::min<uint32_t>(f.quente_x, w - 1));
    const UINT16 quente_y = static_cast<UINT16>(std::min<uint32_t>(f.quente_y, h - 1));
    if (pequeno || medio) {
        POINTER_NEW_UPDATE u{};
        u.xorBpp = 32;
        u.colorPtrAttr.cacheIndex = lugar.indice;
        u.colorPtrAttr.xPos = quente_x;
        u.colorPtrAttr.yPos = quente_y;
        u.colorPtrAttr.width = w;
        u.colorPtrAttr.height = h;
        u.colorPtrAttr.lengthAndMask = static_cast<UINT32>(bytes_and);
        u.colorPtrAttr.lengthXorMask = static_cast<UINT32>(bytes_xor);
        u.colorPtrAttr.xorMaskData = xor_;
        u.colorPtrAttr.andMaskData = mascara_and.data();
        if (!contexto->update->pointer->PointerNew(contexto, &u)) return Erro("forma do ponteiro nao enviada");
        return {};
    }
    POINTER_LARGE_UPDATE u{};
    u.xorBpp = 32;
    u.cacheIndex = lugar.indice;
    u.hotSpotX = quente_x;
    u.hotSpotY = quente_y;
    u.width = static_cast<UINT16>(w);
    u.height = static_cast<UINT16>(h);
    u.lengthAndMask = static_cast<UINT32>(bytes_and);
    u.lengthXorMask = static_cast<UINT32>(bytes_xor);
    u.xorMaskData = xor_;
    u.andMaskData = mascara_and.data();
    if (!contexto->update->pointer->PointerLarge(contexto, &u)) return Erro("forma grande do ponteiro nao enviada");
    return {};
}

Codificador::Codificador(rdpContext* contexto) : interno_(std::make_unique<Interno>(contexto)) {}

Codificador::~Codificador() = default;

void Codificador::reiniciar() { interno_->reiniciar(); }

Vazio Codificador::Interno::receber(const captura::AtualizacaoTela& atualizacao) {
    if (!pronto) reiniciar();
    if (falha) return *falha;
    return std::visit(Visitante{
                          [&](const captura::Bitmap& b) { return enviar_bitmap(b); },
                          [](const captura::NovoTamanho&) { return Vazio{}; },
                          [&](const captura::PonteiroOculto&) { return enviar_sistema(SYSPTR_NULL); },
                          [&](const cursor::PonteiroPadrao&) { return enviar_sistema(SYSPTR_DEFAULT); },
                          [&](const cursor::FormaPonteiro& f) { return enviar_forma(f); },
                      },
                      atualizacao);
}

Vazio Codificador::receber(const captura::AtualizacaoTela& atualizacao) { return interno_->receber(atualizacao); }

bool Codificador::pendente() const { return interno_->pronto && !interno_->falha && interno_->espelho.ha_pendentes(); }

Vazio Codificador::descarregar() {
    Interno& i = *interno_;
    if (!i.pronto) i.reiniciar();
    if (i.falha) return *i.falha;
    return i.descarregar();
}

void Codificador::reenviar() {
    if (interno_->pronto) interno_->espelho.tudo_pendente();
}

Vazio Codificador::enviar(const captura::AtualizacaoTela& atualizacao) {
    if (auto r = receber(atualizacao); !r) return r;
    while (pendente()) {
        if (auto r = descarregar(); !r) return r;
        if (interno_->saida_bloqueada()) break;
    }
    return {};
}

}  // namespace zarvo::servidor::rdp
