/*
 * A FreeRDP client that runs on its own thread so that tests can watch what a server sends and
 * send it input. conectar() starts the thread in rodar(), which configures the library, opens the
 * TCP socket itself, hands it to the library and, once connected, loops in laco(). The library's
 * paint, resize, pointer and update callbacks copy the GDI surface into a Quadro and bump counters
 * under one mutex, notifying a condition variable that esperar, esperar_ponteiro and esperar_fim
 * wait on. Input methods queue events and wake the loop through an eventfd, and the client thread
 * sends them. desconectar() asks the loop to stop, aborts a handshake in progress and joins the
 * thread.
 */
#include "apoio/cliente_rdp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <freerdp/client.h>
#include <freerdp/codec/color.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>
#include <freerdp/input.h>
#include <winpr/synch.h>

#include "apoio/cliente_rdp_ligacao.hpp"
#include "arquivo.hpp"

namespace zarvo::teste {

namespace {

// The phase only moves forward: Nova becomes Conectando in conectar(), then the client thread sets
// Conectada or Encerrada; conectar() refuses any phase but Nova, so a client connects at most
// once.
enum class Fase { Nova, Conectando, Conectada, Encerrada };

// An input event queued by the test thread and sent by the client thread; enviar() reads only the
// fields its tipo needs.
struct Entrada {
    enum class Tipo { Teclado, Unicode, Mouse, MouseExtendido, Sincronizar } tipo;
    std::uint16_t flags = 0;
    std::uint16_t codigo = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t travas = 0;
};

// Clamps to the unsigned 16-bit range of RDP pointer coordinates: -5 becomes 0 and 70000 becomes
// 65535.
std::uint16_t coordenada(int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); }

}  // namespace

// Pixels are 4 bytes in B, G, R, X order, and the result is 0xRRGGBB; outside the frame it is 0.
// For example, bytes 0x10, 0x20, 0x30 give 0x302010.
std::uint32_t Quadro::rgb(int x, int y) const {
    if (x < 0 || y < 0 || x >= largura || y >= altura) return 0;
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(largura) + static_cast<std::size_t>(x)) * 4;
    return static_cast<std::uint32_t>(bgrx[i + 2]) << 16 | static_cast<std::uint32_t>(bgrx[i + 1]) << 8 | bgrx[i];
}

// Writes a binary PPM (P6) header, then each pixel reordered to R, G, B with the X byte dropped,
// through arquivo::gravar_atomico.
Vazio Quadro::salvar_ppm(const std::string& caminho) const {
    std::string dados = "P6\n" + std::to_string(largura) + " " + std::to_string(altura) + "\n255\n";
    dados.reserve(dados.size() + static_cast<std::size_t>(largura) * static_cast<std::size_t>(altura) * 3);
    // The i + 3 bound leaves out a trailing incomplete pixel.
    for (std::size_t i = 0; i + 3 < bgrx.size(); i += 4) {
        dados += static_cast<char>(bgrx[i + 2]);
        dados += static_cast<char>(bgrx[i + 1]);
        dados += static_cast<char>(bgrx[i]);
    }
    return arquivo::gravar_atomico(caminho, dados);
}

// State shared by the test thread and the client thread. The thread receives a raw pointer to it,
// and the destructor's desconectar() joins the thread before the shared_ptr can release it.
struct ClienteRdp::Interno {
    OpcoesClienteRdp op;

    mutable std::mutex m;
    // Notified after each change a waiter checks: the phase, the frame, the pointer.
    std::condition_variable mudou;
    Fase fase = Fase::Nova;
    Quadro quadro;
    PonteiroRecebido ponteiro;
    ContadoresRdp contadores;
    std::deque<Entrada> fila;
    // While true, laco() polls only the eventfd and does not let the library read from the server.
    bool pausado = false;
    // Set by abortar(); the loop and rodar() check it under m.
    bool parar = false;
    // True when the connection ended without desconectar() asking for it.
    bool caiu = false;
    std::string motivo;
    freerdp* instancia = nullptr;  // under m, only to abort a connection attempt
    arquivo::Descritor copia_socket;  // under m: shut down to end a stalled handshake

    // An eventfd that avisar() writes to, waking laco()'s poll for queued input, a pause change or
    // a stop.
    arquivo::Descritor acordar;
    std::thread fio;

    // Used on the client's thread only.
    std::string recusa_certificado;
    // The library's own update handlers, saved in depois_de_conectar so that the counting wrappers
    // can pass each update on to them.
    pSurfaceFrameMarker marcador_gdi = nullptr;
    pBitmapUpdate bitmap_gdi = nullptr;
    pSurfaceBits superficie_gdi = nullptr;

    // Adds 1 to the eventfd counter, which makes it readable until laco() reads it back to zero.
    void avisar() {
        const std::uint64_t um = 1;
        if (::write(acordar.get(), &um, sizeof um) < 0) {
            // The counter cannot overflow in a test's life; nothing else can fail here.
        }
    }
    // Under m: ends the connection attempt or the connection from another thread.
    void abortar() {
        parar = true;
        // Once connected, only parar matters: the loop sees it on its next turn, after the
        // caller's avisar(). During the handshake, the library's abort and the shutdown of the
        // duplicated socket unblock the attempt.
        if (fase != Fase::Conectando) return;
        if (instancia) freerdp_abort_connect(instancia);
        if (copia_socket.valido()) ::shutdown(copia_socket.get(), SHUT_RDWR);
    }
    void rodar();
    bool laco(rdpContext* c);
    void enviar(rdpContext* c, const Entrada& e);
    // Of the library's statistics, only the received byte count is kept.
    void contar_bytes(rdpContext* c) {
        UINT64 entrada = 0, saida = 0, pacotes_entrada = 0, pacotes_saida = 0;
        if (freerdp_get_stats(c->rdp, &entrada, &saida, &pacotes_entrada, &pacotes_saida)) {
            std::lock_guard g(m);
            contadores.bytes_recebidos = entrada;
        }
    }
    void copiar_regiao(rdpGdi* gdi, int x, int y, int w, int h, bool pintura = true);
    void quadro_inteiro(rdpGdi* gdi);
};

namespace {

// The library allocates this in place of rdpContext; `dono` is set right after.
struct Contexto {
    // rdpClientContext comes first, so a pointer to the library's context is also a pointer to
    // this struct; ContextSize in rodar() makes the library allocate room for dono.
    rdpClientContext base;
    ClienteRdp::Interno* dono;
};

// Valid only once rodar() has set dono, which happens before the library is told to connect.
ClienteRdp::Interno& dono(rdpContext* c) { return *reinterpret_cast<Contexto*>(c)->dono; }

// The pointer class: the library allocates `size` bytes and copies the prototype over the
// base; `argb` holds the decoded image until Free.
struct Ponteiro {
    rdpPointer base;
    // Owned by this pointer: allocated in ponteiro_novo and deleted in ponteiro_livre.
    std::vector<std::uint32_t>* argb;
};

BOOL ponteiro_novo(rdpContext* c, rdpPointer* p) {
    auto* nosso = reinterpret_cast<Ponteiro*>(p);
    // Allocated before the size check, so a pointer with a zero width or height still gets a
    // vector (an empty one) for ponteiro_usar and ponteiro_livre to find.
    nosso->argb = new std::vector<std::uint32_t>(static_cast<std::size_t>(p->width) * p->height);
    if (p->width == 0 || p->height == 0) return TRUE;
    // Decodes the XOR and AND masks into 32-bit BGRA rows of width * 4 bytes, using the GDI
    // palette when there is one.
    return freerdp_image_copy_from_pointer_data(reinterpret_cast<BYTE*>(nosso->argb->data()), PIXEL_FORMAT_BGRA32,
                                                p->width * 4, 0, 0, p->width, p->height, p->xorMaskData,
                                                p->lengthXorMask, p->andMaskData, p->lengthAndMask, p->xorBpp,
                                                c->gdi ? &c->gdi->palette : nullptr);
}

void ponteiro_livre(rdpContext*, rdpPointer* p) {
    auto* nosso = reinterpret_cast<Ponteiro*>(p);
    delete nosso->argb;
    nosso->argb = nullptr;
}

// Replaces the last pointer received and counts it; waiters are notified after the lock is
// released.
void guardar_ponteiro(rdpContext* c, PonteiroRecebido novo) {
    auto& d = dono(c);
    {
        std::lock_guard g(d.m);
        d.ponteiro = std::move(novo);
        ++d.contadores.ponteiros;
    }
    d.mudou.notify_all();
}

BOOL ponteiro_usar(rdpContext* c, const rdpPointer* p) {
    const auto* nosso = reinterpret_cast<const Ponteiro*>(p);
    PonteiroRecebido r;
    r.tipo = PonteiroRecebido::Tipo::Forma;
    r.largura = static_cast<int>(p->width);
    r.altura = static_cast<int>(p->height);
    r.x_quente = static_cast<int>(p->xPos);
    r.y_quente = static_cast<int>(p->yPos);
    // The image is copied, so the test keeps it after the library frees its pointer.
    if (nosso->argb) r.argb = *nosso->argb;
    guardar_ponteiro(c, std::move(r));
    return TRUE;
}

BOOL ponteiro_oculto(rdpContext* c) {
    PonteiroRecebido r;
    r.tipo = PonteiroRecebido::Tipo::Oculto;
    guardar_ponteiro(c, std::move(r));
    return TRUE;
}

BOOL ponteiro_padrao(rdpContext* c) {
    PonteiroRecebido r;
    r.tipo = PonteiroRecebido::Tipo::Padrao;
    guardar_ponteiro(c, std::move(r));
    return TRUE;
}

// Pointer moves from the server are accepted and ignored.
BOOL ponteiro_posicao(rdpContext*, UINT32, UINT32) { return TRUE; }

// Empties the invalid region at the start of each paint, so that at its end the region covers only
// what this update drew.
BOOL pintura_inicio(rdpContext* c) {
    if (!c->gdi || !c->gdi->primary) return TRUE;
    HGDI_WND janela = c->gdi->primary->hdc->hwnd;
    janela->invalid->null = TRUE;
    janela->ninvalid = 0;
    return TRUE;
}

// Copies only the rectangle that was drawn; a region still empty means nothing changed, and
// nothing is copied or counted.
BOOL pintura_fim(rdpContext* c) {
    rdpGdi* gdi = c->gdi;
    if (!gdi || !gdi->primary) return TRUE;
    const HGDI_RGN r = gdi->primary->hdc->hwnd->invalid;
    if (r->null) return TRUE;
    // Before the paint is announced, so that a waiter sees the bytes that brought it.
    dono(c).contar_bytes(c);
    dono(c).copiar_regiao(gdi, r->x, r->y, r->w, r->h);
    return TRUE;
}

// Resizes the GDI surface to the new desktop size, then copies the whole frame without counting it
// as a paint.
BOOL redimensionar(rdpContext* c) {
    rdpGdi* gdi = c->gdi;
    if (!gdi) return TRUE;
    if (!gdi_resize(gdi, c->settings->DesktopWidth, c->settings->DesktopHeight)) return FALSE;
    auto& d = dono(c);
    {
        std::lock_guard g(d.m);
        ++d.contadores.redimensionamentos;
    }
    d.quadro_inteiro(gdi);
    return TRUE;
}

BOOL marcador_quadro(rdpContext* c, const SURFACE_FRAME_MARKER* marcador) {
    auto& d = dono(c);
    // Only END markers are counted, so the count is one per frame.
    if (marcador->frameAction == SURFACECMD_FRAMEACTION_END) {
        std::lock_guard g(d.m);
        ++d.contadores.quadros;
    }
    return d.marcador_gdi ? d.marcador_gdi(c, marcador) : TRUE;
}

BOOL bitmap(rdpContext* c, const BITMAP_UPDATE* b) {
    auto& d = dono(c);
    {
        std::lock_guard g(d.m);
        // Counts rectangles: one update can carry b->number of them.
        d.contadores.bitmaps += b->number;
    }
    return d.bitmap_gdi ? d.bitmap_gdi(c, b) : TRUE;
}

BOOL superficie(rdpContext* c, const SURFACE_BITS_COMMAND* s) {
    auto& d = dono(c);
    {
        std::lock_guard g(d.m);
        ++d.contadores.superficies;
    }
    return d.superficie_gdi ? d.superficie_gdi(c, s) : TRUE;
}

BOOL antes_de_conectar(freerdp*) { return TRUE; }

// Sets up the software GDI in BGRX32, the layout Quadro expects, and registers the pointer class.
// It then installs the paint and resize handlers and wraps the frame marker, bitmap and surface
// handlers. Those handlers are read after gdi_init, so the saved ones are the GDI's.
BOOL depois_de_conectar(freerdp* instancia) {
    rdpContext* c = instancia->context;
    if (!gdi_init(instancia, PIXEL_FORMAT_BGRX32)) return FALSE;
    rdpPointer prototipo{};
    prototipo.size = sizeof(Ponteiro);
    prototipo.New = ponteiro_novo;
    prototipo.Free = ponteiro_livre;
    prototipo.Set = ponteiro_usar;
    prototipo.SetNull = ponteiro_oculto;
    prototipo.SetDefault = ponteiro_padrao;
    prototipo.SetPosition = ponteiro_posicao;
    graphics_register_pointer(c->graphics, &prototipo);

    rdpUpdate* u = instancia->update;
    u->BeginPaint = pintura_inicio;
    u->EndPaint = pintura_fim;
    u->DesktopResize = redimensionar;
    auto& d = dono(c);
    // Counted on the way to the GDI's own handlers.
    d.marcador_gdi = u->SurfaceFrameMarker;
    u->SurfaceFrameMarker = marcador_quadro;
    d.bitmap_gdi = u->BitmapUpdate;
    u->BitmapUpdate = bitmap;
    d.superficie_gdi = u->SurfaceBits;
    u->SurfaceBits = superficie;
    // An initial full copy, so the frame has its size before the first paint arrives.
    d.quadro_inteiro(c->gdi);
    return TRUE;
}

// Frees the GDI that depois_de_conectar created.
void depois_de_desconectar(freerdp* instancia) { gdi_free(instancia); }

// Never prompts: the credentials are the options'.
BOOL autenticar(freerdp*, char**, char**, char**) { return TRUE; }

// Returns 1 (accept) only when the PEM's fingerprint matches the one in the options. An unreadable
// certificate gives an empty fingerprint and is refused. The reason is kept so that rodar() can
// put it in front of the library's own error.
int verificar_certificado(freerdp* instancia, const BYTE* pem, size_t tamanho, const char*, UINT16, DWORD) {
    auto& d = dono(instancia->context);
    const std::string recebida = ligacao_rdp::impressao_pem(pem, tamanho);
    if (!recebida.empty() && ligacao_rdp::mesma_impressao(recebida, d.op.impressao)) return 1;
    d.recusa_certificado = "certificado do servidor recusado: impressao " +
                           (recebida.empty() ? std::string("ilegivel") : recebida) + " em vez de " + d.op.impressao;
    return 0;
}

// Installs the connection callbacks on the instance when the library creates the context.
BOOL cliente_novo(freerdp* instancia, rdpContext*) {
    instancia->PreConnect = antes_de_conectar;
    instancia->PostConnect = depois_de_conectar;
    instancia->PostDisconnect = depois_de_desconectar;
    instancia->Authenticate = autenticar;
    instancia->VerifyX509Certificate = verificar_certificado;
    return TRUE;
}

void cliente_livre(freerdp*, rdpContext*) {}

// The library's last error, described and named, plus the server's error info when it is not 0.
std::string texto_erro(rdpContext* c) {
    const UINT32 e = freerdp_get_last_error(c);
    std::string t = std::string(freerdp_get_last_error_string(e)) + " (" + freerdp_get_last_error_name(e) + ")";
    const UINT32 info = freerdp_error_info(c->instance);
    if (info != 0) t += "; servidor: " + std::string(freerdp_get_error_info_string(info));
    return t;
}

// Any setting the library rejects ends this with an error. The domain is set only when one is
// given. NLA and TLS are exclusive, following op.nla, and legacy RDP security is off. External
// certificate management, with no ignoring and no auto-accept, leaves every certificate decision
// to verificar_certificado. Auto-reconnect is off, so a dropped connection ends the loop.
Vazio configurar(rdpSettings* s, const OpcoesClienteRdp& op) {
    struct Texto {
        size_t id;
        const std::string* valor;
    };
    const Texto textos[] = {{FreeRDP_Username, &op.usuario},
                            {FreeRDP_Password, &op.senha}};
    for (const auto& t : textos) {
        if (!freerdp_settings_set_string(s, t.id, t.valor->c_str())) return Erro("configurando o cliente RDP");
    }
    if (!op.dominio.empty() && !freerdp_settings_set_string(s, FreeRDP_Domain, op.dominio.c_str())) {
        return Erro("configurando o dominio");
    }
    const std::pair<size_t, UINT32> numeros[] = {
        {FreeRDP_DesktopWidth, static_cast<UINT32>(op.largura)},
        {FreeRDP_DesktopHeight, static_cast<UINT32>(op.altura)},
        {FreeRDP_ColorDepth, 32},
        {FreeRDP_TcpConnectTimeout, static_cast<UINT32>(op.prazo_conexao.count())},
        {FreeRDP_LargePointerFlag, 1},
    };
    for (const auto& [id, v] : numeros) {
        if (!freerdp_settings_set_uint32(s, id, v)) return Erro("configurando o cliente RDP");
    }
    const std::pair<size_t, bool> chaves[] = {
        {FreeRDP_NlaSecurity, op.nla},
        {FreeRDP_TlsSecurity, !op.nla},
        {FreeRDP_RdpSecurity, false},
        {FreeRDP_ExtSecurity, false},
        {FreeRDP_ExternalCertificateManagement, true},
        {FreeRDP_IgnoreCertificate, false},
        {FreeRDP_AutoAcceptCertificate, false},
        {FreeRDP_AutoReconnectionEnabled, false},
        {FreeRDP_SoftwareGdi, true},
        {FreeRDP_SupportGraphicsPipeline, false},
        {FreeRDP_SupportDisplayControl, false},
        {FreeRDP_RemoteFxCodec, op.remotefx},
        {FreeRDP_NSCodec, false},
        {FreeRDP_FastPathOutput, true},
        {FreeRDP_FastPathInput, true},
        {FreeRDP_SurfaceCommandsEnabled, true},
        {FreeRDP_FrameMarkerCommandEnabled, true},
        {FreeRDP_SurfaceFrameMarkerEnabled, true},
        {FreeRDP_DesktopResize, op.redimensionar},
        {FreeRDP_HasHorizontalWheel, true},
        {FreeRDP_HasExtendedMouseEvent, true},
        {FreeRDP_UnicodeInput, true},
    };
    for (const auto& [id, v] : chaves) {
        if (!freerdp_settings_set_bool(s, id, v ? TRUE : FALSE)) return Erro("configurando o cliente RDP");
    }
    return {};
}

}  // namespace

// When the GDI's size differs from the frame's, the frame is reallocated and zeroed, and the
// region widens to the whole surface. The region is clipped to the frame and copied row by row,
// because the GDI's stride can differ from width * 4. For example, with a width of 100, x = 90 and
// w = 20 give x1 = 100, so 10 pixels are copied per row.
void ClienteRdp::Interno::copiar_regiao(rdpGdi* gdi, int x, int y, int w, int h, bool pintura) {
    {
        std::lock_guard g(m);
        if (quadro.largura != gdi->width || quadro.altura != gdi->height) {
            quadro.largura = gdi->width;
            quadro.altura = gdi->height;
            quadro.bgrx.assign(static_cast<std::size_t>(gdi->width) * static_cast<std::size_t>(gdi->height) * 4, 0);
            x = 0;
            y = 0;
            w = gdi->width;
            h = gdi->height;
        }
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + w, quadro.largura), y1 = std::min(y + h, quadro.altura);
        if (x1 > x0 && y1 > y0) {
            const std::size_t linha = static_cast<std::size_t>(quadro.largura) * 4;
            for (int yy = y0; yy < y1; ++yy) {
                std::memcpy(quadro.bgrx.data() + static_cast<std::size_t>(yy) * linha + static_cast<std::size_t>(x0) * 4,
                            gdi->primary_buffer + static_cast<std::size_t>(yy) * gdi->stride +
                                static_cast<std::size_t>(x0) * 4,
                            static_cast<std::size_t>(x1 - x0) * 4);
            }
            // Only paints count as updates; full copies after a connect or a resize do not.
            if (pintura) ++contadores.atualizacoes;
        }
    }
    mudou.notify_all();
}

void ClienteRdp::Interno::quadro_inteiro(rdpGdi* gdi) {
    {
        std::lock_guard g(m);
        // -1 never equals the GDI's width, so copiar_regiao takes its
        // reallocate-and-copy-everything path.
        quadro.largura = -1;  // forces the whole copy below
    }
    copiar_regiao(gdi, 0, 0, gdi->width, gdi->height, false);
}

// Dispatches one queued event to the library's input call for its tipo; the calls' results are not
// checked.
void ClienteRdp::Interno::enviar(rdpContext* c, const Entrada& e) {
    rdpInput* in = c->input;
    switch (e.tipo) {
        case Entrada::Tipo::Teclado:
            freerdp_input_send_keyboard_event(in, e.flags, e.codigo);
            break;
        case Entrada::Tipo::Unicode:
            freerdp_input_send_unicode_keyboard_event(in, e.flags, e.codigo);
            break;
        case Entrada::Tipo::Mouse:
            freerdp_input_send_mouse_event(in, e.flags, e.x, e.y);
            break;
        case Entrada::Tipo::MouseExtendido:
            freerdp_input_send_extended_mouse_event(in, e.flags, e.x, e.y);
            break;
        case Entrada::Tipo::Sincronizar:
            freerdp_input_send_synchronize_event(in, e.travas);
            break;
    }
}

// The connected state: polls the library's descriptors (none while paused) and the wake-up
// eventfd. True when it ended because desconectar() asked.
bool ClienteRdp::Interno::laco(rdpContext* c) {
    for (;;) {
        bool pausar;
        std::deque<Entrada> pendentes;
        {
            std::lock_guard g(m);
            if (parar) return true;
            pausar = pausado;
            // Takes the whole queue in one swap under the lock, then sends outside it, so input
            // methods never wait on the network.
            pendentes.swap(fila);
        }
        for (const auto& e : pendentes) enviar(c, e);

        // The eventfd is always fds[0]; the library's descriptors follow it.
        std::vector<pollfd> fds{{acordar.get(), POLLIN, 0}};
        int espera = -1;
        if (!pausar) {
            HANDLE eventos[64];
            // At most 64 handles; none at all is treated as a failure of the connection.
            const DWORD n = freerdp_get_event_handles(c, eventos, 64);
            if (n == 0) {
                std::lock_guard g(m);
                motivo = "freerdp_get_event_handles falhou";
                return false;
            }
            for (DWORD k = 0; k < n; ++k) {
                const int fd = GetEventFileDescriptor(eventos[k]);
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                } else {
                    espera = 10;  // a handle without a descriptor: look again soon
                }
            }
        }
        // An interrupted poll (EINTR) counts as a wake-up; any other error ends the connection
        // with the system's message.
        if (::poll(fds.data(), fds.size(), espera) < 0 && errno != EINTR) {
            std::lock_guard g(m);
            motivo = "poll: " + texto_do_sistema(errno);
            return false;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t v = 0;
            if (::read(acordar.get(), &v, sizeof v) < 0) {
                // EAGAIN: another reader cannot exist; a spurious wake-up costs one loop.
            }
        }
        // While paused, the handles are not checked, so nothing from the server is read or drawn.
        if (pausar) continue;
        // A failed check, or the library asking to disconnect, ends the loop with the library's
        // error; returning false marks the end as a drop.
        if (!freerdp_check_event_handles(c) || freerdp_shall_disconnect(c->instance)) {
            std::lock_guard g(m);
            motivo = texto_erro(c);
            return false;
        }
        contar_bytes(c);
    }
}

void ClienteRdp::Interno::rodar() {
    // Writes to a socket the server closed must fail with EPIPE, not end the test process;
    // blocking it on this thread (which makes every write) leaves the process's disposition alone.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pthread_setname_np(pthread_self(), "cliente_rdp");

    // Records the final state. It clears instancia and the socket copy, so a later abortar()
    // touches neither a freed instance nor a closed descriptor.
    auto terminar = [this](std::optional<std::string> erro, bool caiu_agora) {
        {
            std::lock_guard g(m);
            if (erro) motivo = *erro;
            caiu = caiu_agora;
            fase = Fase::Encerrada;
            instancia = nullptr;
            copia_socket = arquivo::Descritor();
        }
        mudou.notify_all();
    };

    RDP_CLIENT_ENTRY_POINTS pontos{};
    pontos.Size = sizeof pontos;
    pontos.Version = RDP_CLIENT_INTERFACE_VERSION;
    pontos.ContextSize = sizeof(Contexto);
    pontos.ClientNew = cliente_novo;
    pontos.ClientFree = cliente_livre;
    // The context is freed on every return path.
    std::unique_ptr<rdpContext, decltype(&freerdp_client_context_free)> c(freerdp_client_context_new(&pontos),
                                                                          freerdp_client_context_free);
    if (!c) return terminar("freerdp_client_context_new falhou", false);
    // Set before anything can call back, since every callback reaches Interno through dono.
    reinterpret_cast<Contexto*>(c.get())->dono = this;
    if (auto r = configurar(c->settings, op); !r) return terminar(r.erro().texto(), false);
    auto tcp = ligacao_rdp::ligar_tcp(op.host, op.porta, op.prazo_conexao);
    if (!tcp) return terminar(tcp.erro().texto(), false);
    std::optional<std::string> falha;
    {
        std::lock_guard g(m);
        // A duplicate of the socket lets abortar() shut down the handshake from another thread.
        // parar is checked under the same lock that publishes instancia: a desconectar() before
        // this point is seen here, and one after it finds instancia to abort.
        copia_socket = arquivo::Descritor(::fcntl(tcp->get(), F_DUPFD_CLOEXEC, 0));
        if (parar) {
            falha = "desconectado antes de conectar";
        } else if (!copia_socket.valido()) {
            falha = Erro::do_sistema(errno).contexto("dup do socket").texto();
        } else {
            instancia = c->instance;
        }
    }
    if (falha) return terminar(falha, false);
    // "|" with the descriptor as the port: the library uses this open socket and closes it.
    if (!freerdp_settings_set_string(c->settings, FreeRDP_ServerHostname, "|") ||
        !freerdp_settings_set_uint32(c->settings, FreeRDP_ServerPort, static_cast<UINT32>(tcp->get()))) {
        return terminar("configurando o socket", false);
    }
    // The socket object gives up its descriptor, since the library now owns it.
    tcp->soltar();

    if (!freerdp_connect(c->instance)) {
        std::string t = texto_erro(c.get());
        // A refused certificate is named first, since the library's error alone would not say why.
        if (!recusa_certificado.empty()) t = recusa_certificado + "; " + t;
        freerdp_disconnect(c->instance);
        {
            std::lock_guard g(m);
            // Cleared before the context is freed, so abortar() cannot reach a freed instance.
            instancia = nullptr;
        }
        c.reset();
        return terminar("freerdp_connect: " + t, false);
    }
    {
        std::lock_guard g(m);
        fase = Fase::Conectada;
        // Once connected, the socket copy is no longer needed: abortar() only uses it while
        // connecting.
        copia_socket = arquivo::Descritor();
    }
    mudou.notify_all();

    // True only when desconectar() asked for the end; caiu is set to the opposite.
    const bool por_nos = laco(c.get());
    {
        std::lock_guard g(m);
        instancia = nullptr;
    }
    freerdp_disconnect(c->instance);
    c.reset();
    terminar(std::nullopt, !por_nos);
}

ClienteRdp::ClienteRdp(OpcoesClienteRdp opcoes) : i_(std::make_shared<Interno>()) {
    i_->op = std::move(opcoes);
    // Non-blocking, so laco()'s read of an eventfd already at zero returns at once instead of
    // hanging; if creation failed, conectar() reports it.
    i_->acordar = arquivo::Descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

ClienteRdp::~ClienteRdp() { desconectar(); }

// One attempt per client. It waits up to prazo_conexao for the thread to leave Conectando, and
// returns the thread's recorded reason if the attempt ended without connecting.
Vazio ClienteRdp::conectar() {
    {
        std::lock_guard g(i_->m);
        if (i_->fase != Fase::Nova) return Erro("cliente RDP ja usado");
        if (!i_->acordar.valido()) {
            i_->fase = Fase::Encerrada;
            return Erro("eventfd do cliente RDP nao foi criado");
        }
        i_->fase = Fase::Conectando;
        // Started under the lock, so that desconectar() from another thread finds it.
        i_->fio = std::thread([i = i_.get()] { i->rodar(); });
    }

    std::unique_lock g(i_->m);
    const auto pronto = [&] { return i_->fase != Fase::Conectando; };
    if (!i_->mudou.wait_for(g, i_->op.prazo_conexao, pronto)) {
        // The library's own time limits did not end it: abort, and give it a moment.
        i_->abortar();
        // Gives the abort up to 10 more seconds to end the attempt. The wake-up that follows
        // reaches the loop if the connection completed meanwhile, since parar is already set.
        // Either way this returns a timeout.
        i_->mudou.wait_for(g, std::chrono::seconds(10), pronto);
        g.unlock();
        i_->avisar();
        return Erro("a conexao RDP passou do prazo");
    }
    if (i_->fase == Fase::Conectada) return {};
    return Erro(i_->motivo);
}

Quadro ClienteRdp::quadro() const {
    std::lock_guard g(i_->m);
    return i_->quadro;
}

// The condition is evaluated under the lock, and only on a frame that has a size; a match returns
// a copy. Waiting ends early with no frame once the connection has ended, and it checks one last
// time when the time runs out.
std::optional<Quadro> ClienteRdp::esperar(const std::function<bool(const Quadro&)>& condicao,
                                          std::chrono::milliseconds prazo) {
    std::unique_lock g(i_->m);
    const auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        if (i_->quadro.largura > 0 && condicao(i_->quadro)) return i_->quadro;
        if (i_->fase == Fase::Encerrada) return std::nullopt;
        if (i_->mudou.wait_until(g, fim) == std::cv_status::timeout) {
            if (i_->quadro.largura > 0 && condicao(i_->quadro)) return i_->quadro;
            return std::nullopt;
        }
    }
}

PonteiroRecebido ClienteRdp::ponteiro() const {
    std::lock_guard g(i_->m);
    return i_->ponteiro;
}

std::optional<PonteiroRecebido> ClienteRdp::esperar_ponteiro(
    const std::function<bool(const PonteiroRecebido&)>& condicao, std::chrono::milliseconds prazo) {
    std::unique_lock g(i_->m);
    // Returns the pointer only if the condition holds; an ended connection or a timeout with the
    // condition still false gives nothing.
    if (i_->mudou.wait_for(g, prazo, [&] { return condicao(i_->ponteiro) || i_->fase == Fase::Encerrada; }) &&
        condicao(i_->ponteiro)) {
        return i_->ponteiro;
    }
    return std::nullopt;
}

ContadoresRdp ClienteRdp::contadores() const {
    std::lock_guard g(i_->m);
    return i_->contadores;
}

namespace {

// Input sent while not connected, whether before conectar() or after the end, is dropped without a
// trace.
void enfileirar(ClienteRdp::Interno& i, Entrada e) {
    {
        std::lock_guard g(i.m);
        if (i.fase != Fase::Conectada) return;
        i.fila.push_back(e);
    }
    i.avisar();
}

}  // namespace

void ClienteRdp::tecla(std::uint16_t scancode, bool desce, bool estendida) {
    Entrada e{Entrada::Tipo::Teclado};
    // A press sets DOWN and a release sets RELEASE; estendida adds EXTENDED for scancodes with the
    // E0 prefix.
    e.flags = static_cast<std::uint16_t>((desce ? KBD_FLAGS_DOWN : KBD_FLAGS_RELEASE) | (estendida ? KBD_FLAGS_EXTENDED : 0));
    e.codigo = scancode;
    enfileirar(*i_, e);
}

void ClienteRdp::unicode(std::uint16_t codigo, bool desce) {
    Entrada e{Entrada::Tipo::Unicode};
    // A press carries no flag; only a release is marked.
    e.flags = desce ? 0 : KBD_FLAGS_RELEASE;
    e.codigo = codigo;
    enfileirar(*i_, e);
}

void ClienteRdp::mover(int x, int y) {
    Entrada e{Entrada::Tipo::Mouse};
    e.flags = PTR_FLAGS_MOVE;
    e.x = coordenada(x);
    e.y = coordenada(y);
    enfileirar(*i_, e);
}

void ClienteRdp::botao(BotaoRdp botao, bool desce, int x, int y) {
    Entrada e{Entrada::Tipo::Mouse};
    // The X1 and X2 buttons switch the event to the extended mouse type, which has its own button
    // and down flags; a release is the button flag without the down flag.
    switch (botao) {
        case BotaoRdp::Esquerdo: e.flags = PTR_FLAGS_BUTTON1; break;
        case BotaoRdp::Direito: e.flags = PTR_FLAGS_BUTTON2; break;
        case BotaoRdp::Meio: e.flags = PTR_FLAGS_BUTTON3; break;
        case BotaoRdp::X1:
            e.tipo = Entrada::Tipo::MouseExtendido;
            e.flags = PTR_XFLAGS_BUTTON1;
            break;
        case BotaoRdp::X2:
            e.tipo = Entrada::Tipo::MouseExtendido;
            e.flags = PTR_XFLAGS_BUTTON2;
            break;
    }
    if (desce) e.flags |= e.tipo == Entrada::Tipo::Mouse ? PTR_FLAGS_DOWN : PTR_XFLAGS_DOWN;
    e.x = coordenada(x);
    e.y = coordenada(y);
    enfileirar(*i_, e);
}

void ClienteRdp::roda(int delta, bool horizontal, int x, int y) {
    Entrada e{Entrada::Tipo::Mouse};
    // For example, a delta of -120 gives the NEGATIVE flag plus 0x88, since -120 & 0xFF is 136; a
    // delta of 300 is clamped to 255.
    const int v = std::clamp(delta, -255, 255);
    // The rotation is a 9-bit two's complement value.
    e.flags = static_cast<std::uint16_t>((horizontal ? PTR_FLAGS_HWHEEL : PTR_FLAGS_WHEEL) | (v < 0 ? PTR_FLAGS_WHEEL_NEGATIVE : 0) |
                                         (static_cast<unsigned>(v) & 0xFF));
    e.x = coordenada(x);
    e.y = coordenada(y);
    enfileirar(*i_, e);
}

void ClienteRdp::sincronizar(std::uint32_t travas) {
    Entrada e{Entrada::Tipo::Sincronizar};
    e.travas = travas;
    enfileirar(*i_, e);
}

void ClienteRdp::pausar_leitura(bool pausar) {
    {
        std::lock_guard g(i_->m);
        i_->pausado = pausar;
    }
    // Wakes the loop so that the new pause state takes effect at once rather than at the next
    // network event.
    if (i_->acordar.valido()) i_->avisar();
}

// The thread is moved out under the lock, so only one caller joins it and a second call finds
// nothing to join. The join happens outside the lock, because the thread needs m to finish.
void ClienteRdp::desconectar() {
    std::thread fio;
    {
        std::lock_guard g(i_->m);
        i_->abortar();
        fio = std::move(i_->fio);
    }
    if (i_->acordar.valido()) i_->avisar();
    if (fio.joinable()) fio.join();
}

bool ClienteRdp::conectado() const {
    std::lock_guard g(i_->m);
    return i_->fase == Fase::Conectada;
}

bool ClienteRdp::caiu() const {
    std::lock_guard g(i_->m);
    return i_->caiu;
}

bool ClienteRdp::esperar_fim(std::chrono::milliseconds prazo) {
    std::unique_lock g(i_->m);
    // True once the client thread has reached Encerrada, whether through a failure, a drop or
    // desconectar().
    return i_->mudou.wait_for(g, prazo, [&] { return i_->fase == Fase::Encerrada; });
}

std::string ClienteRdp::motivo_fim() const {
    std::lock_guard g(i_->m);
    // Empty until the connection has ended, even if a reason was already recorded.
    return i_->fase == Fase::Encerrada ? i_->motivo : std::string();
}

}  // namespace zarvo::teste
