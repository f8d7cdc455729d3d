#include "par_codificador.hpp"

#include <freerdp/codec/color.h>
#include <freerdp/codecs.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/peer.h>
#include <freerdp/pointer.h>
#include <freerdp/settings.h>
#include <freerdp/update.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace zarvo::teste {

struct ParCodificador::Interno {
    OpcoesPar opcoes;
    freerdp_peer* par = nullptr;
    int leitura = -1;
    std::thread escoamento;
    rdpUpdate originais{};
    rdpPointerUpdate ponteiros_originais{};
    freerdp* cliente = nullptr;
    std::vector<Evento> eventos;
    std::string falha;

    // Records the first failure of the set-up.
    bool exigir(bool ok, const char* o_que) {
        if (!ok && falha.empty()) falha = o_que;
        return ok;
    }
    bool criar_cliente(uint32_t largura, uint32_t altura);
    void liberar_cliente();
};

namespace {

// The peer's context with a way back to the harness.
struct ContextoPar {
    rdpContext base;
    ParCodificador::Interno* par;
};
static_assert(offsetof(ContextoPar, base) == 0);

ParCodificador::Interno& par_de(rdpContext* c) { return *reinterpret_cast<ContextoPar*>(c)->par; }


BOOL ao_bitmap(rdpContext* c, const BITMAP_UPDATE* u) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Bitmap};
    e.pecas = u->number;
    e.bytes = 4;
    const bool sem_cabecalho = freerdp_settings_get_bool(c->settings, FreeRDP_NoBitmapCompressionHeader);
    for (UINT32 i = 0; i < u->number; ++i) {
        const BITMAP_DATA& d = u->rectangles[i];
        e.bytes += 18 + (d.compressed && !sem_cabecalho ? 8 : 0) + d.bitmapLength;
        e.areas.push_back({d.destLeft, d.destTop, d.destRight, d.destBottom});
    }
    e.aceito = !p.opcoes.serializar || p.originais.BitmapUpdate(c, u);
    if (p.cliente) p.cliente->update->BitmapUpdate(p.cliente->context, u);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

BOOL ao_superficie(rdpContext* c, const SURFACE_BITS_COMMAND* s) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Superficie};
    e.bytes = 22 + s->bmp.bitmapDataLength;
    e.valor = s->bmp.codecID;
    e.areas.push_back({s->destLeft, s->destTop, s->destRight, s->destBottom});
    e.aceito = !p.opcoes.serializar || p.originais.SurfaceBits(c, s);
    if (p.cliente) p.cliente->update->SurfaceBits(p.cliente->context, s);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

BOOL ao_marcar(rdpContext* c, const SURFACE_FRAME_MARKER* m) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Marca};
    e.valor = m->frameAction;
    e.id = m->frameId;
    e.aceito = !p.opcoes.serializar || p.originais.SurfaceFrameMarker(c, m);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

BOOL ao_sistema(rdpContext* c, const POINTER_SYSTEM_UPDATE* s) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Sistema};
    e.valor = s->type;
    e.aceito = !p.opcoes.serializar || p.ponteiros_originais.PointerSystem(c, s);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

BOOL ao_cache(rdpContext* c, const POINTER_CACHED_UPDATE* s) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Cache};
    e.valor = s->cacheIndex;
    e.aceito = !p.opcoes.serializar || p.ponteiros_originais.PointerCached(c, s);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

void copiar_forma(Evento& e, uint32_t largura, uint32_t altura, uint32_t qx, uint32_t qy, const BYTE* xor_,
                  UINT32 nx, const BYTE* and_, UINT32 na) {
    e.largura = largura;
    e.altura = altura;
    e.quente_x = qx;
    e.quente_y = qy;
    if (xor_) e.xor_.assign(xor_, xor_ + nx);
    if (and_) e.and_.assign(and_, and_ + na);
}

BOOL ao_novo(rdpContext* c, const POINTER_NEW_UPDATE* s) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Novo};
    const auto& a = s->colorPtrAttr;
    e.bpp = s->xorBpp;
    e.valor = a.cacheIndex;
    copiar_forma(e, a.width, a.height, a.xPos, a.yPos, a.xorMaskData, a.lengthXorMask, a.andMaskData,
                 a.lengthAndMask);
    e.aceito = !p.opcoes.serializar || p.ponteiros_originais.PointerNew(c, s);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

BOOL ao_grande(rdpContext* c, const POINTER_LARGE_UPDATE* s) {
    auto& p = par_de(c);
    Evento e{Evento::Tipo::Grande};
    e.bpp = s->xorBpp;
    e.valor = s->cacheIndex;
    copiar_forma(e, s->width, s->height, s->hotSpotX, s->hotSpotY, s->xorMaskData, s->lengthXorMask, s->andMaskData,
                 s->lengthAndMask);
    e.aceito = !p.opcoes.serializar || p.ponteiros_originais.PointerLarge(c, s);
    p.eventos.push_back(std::move(e));
    return p.eventos.back().aceito;
}

}  // namespace

bool ParCodificador::Interno::criar_cliente(uint32_t largura, uint32_t altura) {
    cliente = freerdp_new();
    if (!exigir(cliente && freerdp_context_new(cliente), "contexto do cliente")) return false;
    rdpSettings* s = cliente->context->settings;
    if (!exigir(freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, largura) &&
               freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, altura) &&
               freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32) &&
               freerdp_settings_set_bool(s, FreeRDP_DrawAllowDynamicColorFidelity, opcoes.fidelidade) &&
               freerdp_settings_set_bool(s, FreeRDP_DrawAllowSkipAlpha, opcoes.sem_alfa) &&
               freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, opcoes.remotefx),
           "ajustes do cliente"))
        return false;
    // The codecs are made by the connection, which this client never runs.
    if (!cliente->context->codecs) cliente->context->codecs = codecs_new(cliente->context);
    if (!exigir(cliente->context->codecs && gdi_init(cliente, PIXEL_FORMAT_BGRX32) &&
                    freerdp_client_codecs_prepare(cliente->context->codecs, FREERDP_CODEC_ALL, largura, altura),
                "gdi do cliente"))
        return false;
    // The desktop starts out as whatever the allocator gave; blank it so stray drawing shows.
    rdpGdi* gdi = cliente->context->gdi;
    std::memset(gdi->primary_buffer, 0, size_t{gdi->stride} * gdi->height);
    return true;
}

void ParCodificador::Interno::liberar_cliente() {
    if (!cliente) return;
    gdi_free(cliente);
    if (cliente->context && cliente->context->codecs) {
        codecs_free(cliente->context->codecs);
        cliente->context->codecs = nullptr;
    }
    freerdp_context_free(cliente);
    freerdp_free(cliente);
    cliente = nullptr;
}

ParCodificador::ParCodificador(const OpcoesPar& opcoes) : interno_(std::make_unique<Interno>()) {
    Interno& i = *interno_;
    i.opcoes = opcoes;
    int fds[2];
    if (!i.exigir(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair")) return;
    i.leitura = fds[1];
    // Whatever the library writes is read and dropped until the peer closes its end.
    i.escoamento = std::thread([fd = fds[1]] {
        std::vector<char> lixo(1 << 16);
        while (::read(fd, lixo.data(), lixo.size()) > 0) {
        }
    });
    i.par = freerdp_peer_new(fds[0]);
    if (!i.exigir(i.par != nullptr, "freerdp_peer_new")) {
        ::close(fds[0]);
        return;
    }
    i.par->ContextSize = sizeof(ContextoPar);
    if (!i.exigir(freerdp_peer_context_new(i.par), "freerdp_peer_context_new")) return;
    reinterpret_cast<ContextoPar*>(i.par->context)->par = &i;

    rdpSettings* s = i.par->context->settings;
    if (!i.exigir(freerdp_settings_set_bool(s, FreeRDP_FastPathOutput, TRUE) &&
               freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, opcoes.largura) &&
               freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, opcoes.altura) &&
               freerdp_settings_set_uint32(s, FreeRDP_MultifragMaxRequestSize, opcoes.multifrag) &&
               freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, opcoes.remotefx) &&
               freerdp_settings_set_bool(s, FreeRDP_SurfaceFrameMarkerEnabled, opcoes.marcas) &&
               freerdp_settings_set_bool(s, FreeRDP_DrawAllowSkipAlpha, opcoes.sem_alfa) &&
               freerdp_settings_set_bool(s, FreeRDP_DrawAllowDynamicColorFidelity, opcoes.fidelidade) &&
               freerdp_settings_set_uint32(s, FreeRDP_PointerCacheSize, opcoes.cache_ponteiros) &&
               freerdp_settings_set_uint32(s, FreeRDP_LargePointerFlag, opcoes.ponteiro_grande),
           "ajustes do servidor"))
        return;

    rdpUpdate* u = i.par->context->update;
    i.originais = *u;
    i.ponteiros_originais = *u->pointer;
    u->BitmapUpdate = ao_bitmap;
    u->SurfaceBits = ao_superficie;
    u->SurfaceFrameMarker = ao_marcar;
    u->pointer->PointerSystem = ao_sistema;
    u->pointer->PointerCached = ao_cache;
    u->pointer->PointerNew = ao_novo;
    u->pointer->PointerLarge = ao_grande;

    if (opcoes.decodificar) i.criar_cliente(opcoes.largura, opcoes.altura);
}

ParCodificador::~ParCodificador() {
    Interno& i = *interno_;
    i.liberar_cliente();
    if (i.par) {
        if (i.par->context) freerdp_peer_context_free(i.par);
        freerdp_peer_free(i.par);  // closes its end, which ends the reader
    }
    if (i.escoamento.joinable()) i.escoamento.join();
    if (i.leitura >= 0) ::close(i.leitura);
}

rdpContext* ParCodificador::contexto() { return interno_->par->context; }
rdpSettings* ParCodificador::ajustes() { return interno_->par->context->settings; }
std::vector<Evento>& ParCodificador::eventos() { return interno_->eventos; }
const std::string& ParCodificador::falha() const { return interno_->falha; }

const uint8_t* ParCodificador::tela() const {
    return interno_->cliente ? interno_->cliente->context->gdi->primary_buffer : nullptr;
}

uint32_t ParCodificador::passo_tela() const {
    return interno_->cliente ? interno_->cliente->context->gdi->stride : 0;
}

bool ParCodificador::novo_cliente(uint32_t largura, uint32_t altura) {
    interno_->liberar_cliente();
    return interno_->criar_cliente(largura, altura);
}

}  // namespace zarvo::teste
