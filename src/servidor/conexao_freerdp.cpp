#include "conexao_freerdp.hpp"

#include <linux/tcp.h>  // tcp_info with its byte counters
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Before winpr, whose VK_* macros would clash with these names.
#include "entrada.hpp"
#include "entrada_x11.hpp"
#include "pessoa_x11.hpp"

#include <openssl/ssl.h>  // TLS1_2_VERSION
#include <freerdp/error.h>
#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <freerdp/peer.h>
#include <freerdp/settings.h>
#include <freerdp/update.h>

#include "codificador_freerdp.hpp"
#include "credencial_freerdp.hpp"
#include "desfecho_rdp.hpp"
#include "diario.hpp"
#include "politica_tls.hpp"
#include "vigia_tls_freerdp.hpp"

namespace zarvo::servidor::rdp {

namespace {

constexpr std::string_view ALVO_RDP = "zarvo_agente::rdp_freerdp";
// Updates taken from the stream between two looks at the client, so input keeps flowing
// while the capture is busy.
constexpr int ATUALIZACOES_POR_VOLTA = 8;
// Unsent bytes the socket holds before it stops taking more (see preparar_peer).
constexpr int BYTES_NAO_ENVIADOS = 256 * 1024;
constexpr DWORD MAXIMO_HANDLES = 32;
// How long a closing connection may take to hand its last bytes to the socket.
constexpr int ESPERA_DESPEDIDA_MS = 500;
// The pause between an activation and the first picture. A FreeRDP client reads every PDU
// that has arrived with the Font Map before it sets up its drawing (PostConnect), and drops
// a picture read then; the capture sends the whole desktop only once.
constexpr auto PAUSA_ATIVACAO = std::chrono::milliseconds(100);

using Relogio = std::chrono::steady_clock;

// FreeRDP's PROTOCOL_FAILED_NEGO (not in its public headers): SelectedProtocol holds it,
// with the reason, once the server has answered the X.224 request with a failure.
constexpr UINT32 PROTOCOLO_RECUSADO = 0x80000000;

class ConexaoRdp;

// FreeRDP allocates ContextSize bytes and sees their start as its rdpContext.
struct ContextoZarvo {
    rdpContext base;
    ConexaoRdp* dono;
};
static_assert(std::is_standard_layout_v<ContextoZarvo>);

// The NTLM hash callback's argument is not typed by the library; the connection running on
// this thread is the one it asks about.
thread_local ConexaoRdp* CONEXAO_DA_THREAD = nullptr;

struct LiberaPeer {
    void operator()(freerdp_peer* p) const {
        freerdp_peer_context_free(p);
        freerdp_peer_free(p);
    }
};

// TCP states as tcp_info reports them.
constexpr uint8_t TCP_FECHADO = 7;           // TCP_CLOSE: reset, or aborted here
constexpr uint8_t TCP_FIM_DO_OUTRO = 8;      // TCP_CLOSE_WAIT: the other side sent its FIN
constexpr uint8_t TCP_FIN_ESPERA1 = 4;       // TCP_FIN_WAIT1 ...
constexpr uint8_t TCP_ESPERA_TEMPO = 6;      // ... to TCP_TIME_WAIT: this side closed first
constexpr uint8_t TCP_ULTIMO_ACK = 9;        // TCP_LAST_ACK
constexpr uint8_t TCP_FECHANDO = 11;         // TCP_CLOSING

struct InfoTcp {
    uint64_t bytes_recebidos = 0;  // the closing FIN included
    uint8_t estado = 0;            // 0: unknown
};

InfoTcp info_tcp(int fd) {
    tcp_info info{};
    socklen_t tamanho = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &tamanho) != 0) return {};
    return {info.tcpi_bytes_received, info.tcpi_state};
}

bool fechado_deste_lado(uint8_t estado) {
    return (estado >= TCP_FIN_ESPERA1 && estado <= TCP_ESPERA_TEMPO) || estado == TCP_ULTIMO_ACK ||
           estado == TCP_FECHANDO;
}

// The error pending on the socket (a reset, an abort), taken from it; 0 for none.
int erro_pendente(int fd) {
    int e = 0;
    socklen_t n = sizeof e;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) != 0) return 0;
    return e;
}

// Whether the client has closed its side: what is still unread is read and dropped (the
// library has given the connection up) until the end or until nothing more is there.
bool chegou_ao_fim(int fd) {
    std::array<char, 4096> lixo;
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::recv(fd, lixo.data(), lixo.size(), MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    return false;
}

class ConexaoRdp {
public:
    ConexaoRdp(const Seguranca& seguranca, FonteTela& fonte, std::atomic<bool>& saida_suspensa,
               std::shared_ptr<SinalFim> sinal_fim)
        : seg_(seguranca), fonte_(fonte), suspensa_(saida_suspensa), sinal_fim_(std::move(sinal_fim)) {}
    ConexaoRdp(const ConexaoRdp&) = delete;
    ConexaoRdp& operator=(const ConexaoRdp&) = delete;
    ~ConexaoRdp() { terminar(); }

    Vazio rodar(arquivo::Descritor tcp) {
        CONEXAO_DA_THREAD = this;
        Vazio r = preparar_peer(std::move(tcp));
        if (r) r = laco();
        terminar();
        CONEXAO_DA_THREAD = nullptr;
        return r;
    }

    // --- Callbacks (through the trampolines below).

    SECURITY_STATUS hash(const SEC_WINNT_AUTH_IDENTITY* identidade, BYTE* saida) {
        andamento_.hash_ntlm = true;
        hash_ok_ = hash_ntlm(seg_, identidade, saida);
        // The library takes 0 (SEC_E_OK) as failure here.
        return hash_ok_ ? 1 : 0;
    }

    LicenseCallbackResult licenca(wStream* s) {
        freerdp_peer* p = peer_.get();
        andamento_.licenca = true;
        // Under NLA the client proved its password to the hash; the TLS-only login is here.
        const bool ok = seg_.nla ? hash_ok_ : validar_login_tls(seg_, p->settings);
        apagar_senhas(p);
        if (!ok) {
            andamento_.credencial_recusada = true;
            return LICENSE_CB_ABORT;
        }
        autenticado_ = true;
        return licenca_original_(p, s);
    }

    BOOL capacidades() {
        if (!autenticado_) return FALSE;
        // The injector is opened once the client has logged in; until the first activation
        // only aceita_entrada's look at `activated` keeps the client's input off the desktop.
        abrir_entrada();
        rdpSettings* st = peer_->settings;
        // The client's core data wrote its wish here; the Demand Active that follows this
        // callback announces the desktop's real size.
        const auto [largura, altura] = fonte_.tamanho();
        st->DesktopWidth = largura;
        st->DesktopHeight = altura;
        st->ColorDepth = 32;
        st->DesktopResize = TRUE;
        st->HasHorizontalWheel = TRUE;
        st->HasExtendedMouseEvent = TRUE;
        st->UnicodeInput = TRUE;
        st->RefreshRect = TRUE;
        st->SuppressOutput = TRUE;
        // Offered here; the client's Confirm Active leaves it set only if it announced it.
        st->RemoteFxCodec = TRUE;
        return TRUE;
    }

    BOOL pos_conexao() { return autenticado_ ? TRUE : FALSE; }

    // First activation, and each one after a desktop resize: a new stream when none is
    // running (the first one starts the access), the codecs reset.
    BOOL ativar() {
        if (!autenticado_) return FALSE;
        andamento_.ativado = true;
        envio_a_partir_de_ = Relogio::now() + PAUSA_ATIVACAO;
        Vazio r = fluxo_ ? reiniciar_codificador() : novo_fluxo();
        if (!r) {
            falha_ = std::move(r).erro();
            return FALSE;
        }
        return TRUE;
    }

    // Input from a client that has not logged in, that is between activations, or whose
    // access was ended at the PC never reaches the desktop. Asked for each event: a press of
    // "Encerrar" in the middle of a batch of input stops the rest of it.
    bool aceita_entrada() const {
        return autenticado_ && peer_ && peer_->activated && injetor_ && !encerrado_no_pc();
    }

    void teclado(UINT16 flags, UINT16 codigo) {
        if (aceita_entrada()) injetor_->evento_teclado(flags, codigo);
    }
    void unicode(UINT16 flags, UINT16 unidade) {
        if (aceita_entrada()) injetor_->evento_unicode(flags, unidade);
    }
    void sincronizar(UINT32 flags) {
        if (aceita_entrada()) injetor_->evento_sincronizar(flags);
    }
    void mouse(UINT16 flags, UINT16 x, UINT16 y) {
        if (aceita_entrada()) injetor_->evento_mouse(flags, x, y);
    }
    void mouse_estendido(UINT16 flags, UINT16 x, UINT16 y) {
        if (aceita_entrada()) injetor_->evento_mouse_estendido(flags, x, y);
    }

    void suprimir(bool permitir) { suspensa_.store(!permitir); }

    // The client asks for its picture again: the encoder sends only what changed, so it is
    // told to send it all.
    void atualizar_area() {
        suspensa_.store(false);
        if (codificador_) codificador_->reenviar();
    }

    void falhou_num_callback(Erro e) {
        if (!falha_) falha_ = std::move(e);
    }

private:
    using Fim = std::optional<Vazio>;  // set: the run is over, with this outcome

    bool encerrado_no_pc() const { return sinal_fim_ && sinal_fim_->acordado(); }

    Vazio preparar_peer(arquivo::Descritor tcp);
    Vazio laco();
    Fim ler();
    Fim tomar_atualizacoes();
    Fim tratar(const captura::AtualizacaoTela& atualizacao);
    Vazio redimensionar(const captura::NovoTamanho& n);
    Vazio novo_fluxo();
    Vazio reiniciar_codificador();
    Vazio falha_do_peer();
    void ler_socket();
    Vazio falha_ao_enviar(Erro e);
    void espiar_x224();
    void abrir_entrada();
    Vazio encerrar_no_pc();
    void despedir();
    void terminar();

    const Seguranca& seg_;
    FonteTela& fonte_;
    std::atomic<bool>& suspensa_;
    std::shared_ptr<SinalFim> sinal_fim_;  // the notice's "Encerrar"; null: never
    // Outlives the peer: it sees the peer's SSL object freed.
    VigiaTls vigia_;
    std::unique_ptr<freerdp_peer, LiberaPeer> peer_;
    psPeerLicenseCallback licenca_original_ = nullptr;

    Andamento andamento_;
    bool hash_ok_ = false;
    bool autenticado_ = false;
    bool x224_visto_ = false;
    std::optional<Erro> falha_;  // a failure of our own inside a callback

    std::unique_ptr<FluxoTela> fluxo_;
    Relogio::time_point envio_a_partir_de_{};  // no picture before this (see PAUSA_ATIVACAO)
    bool entrada_tentada_ = false;
    std::optional<entrada::Injetor> injetor_;
    std::optional<Codificador> codificador_;
};

// --- Trampolines: FreeRDP calls C functions; no exception may cross back into it.

ConexaoRdp* dono(rdpContext* c) { return c ? reinterpret_cast<ContextoZarvo*>(c)->dono : nullptr; }

template <class F>
auto protegido(ConexaoRdp* c, decltype(std::declval<F>()()) em_falha, F f) -> decltype(f()) {
    if (!c) return em_falha;
    try {
        return f();
    } catch (const std::exception& e) {
        c->falhou_num_callback(Erro(e.what()).contexto("callback da conexao"));
    } catch (...) {
        c->falhou_num_callback(Erro("excecao desconhecida").contexto("callback da conexao"));
    }
    return em_falha;
}

SECURITY_STATUS ao_hash(void*, const SEC_WINNT_AUTH_IDENTITY* id, const SecBuffer*, const BYTE*, const BYTE*,
                        const SecBuffer*, BYTE* saida) {
    ConexaoRdp* c = CONEXAO_DA_THREAD;
    return protegido(c, SECURITY_STATUS(0), [&] { return c->hash(id, saida); });
}

LicenseCallbackResult ao_licenciar(freerdp_peer* p, wStream* s) {
    ConexaoRdp* c = dono(p->context);
    return protegido(c, LICENSE_CB_ABORT, [&] { return c->licenca(s); });
}

BOOL ao_capacidades(freerdp_peer* p) {
    ConexaoRdp* c = dono(p->context);
    return protegido(c, BOOL(FALSE), [&] { return c->capacidades(); });
}

BOOL ao_pos_conexao(freerdp_peer* p) {
    ConexaoRdp* c = dono(p->context);
    return protegido(c, BOOL(FALSE), [&] { return c->pos_conexao(); });
}

BOOL ao_ativar(freerdp_peer* p) {
    ConexaoRdp* c = dono(p->context);
    return protegido(c, BOOL(FALSE), [&] { return c->ativar(); });
}

BOOL ao_teclado(rdpInput* in, UINT16 flags, UINT16 codigo) {
    ConexaoRdp* c = dono(in->context);
    return protegido(c, BOOL(TRUE), [&] { return c->teclado(flags, codigo), BOOL(TRUE); });
}

BOOL ao_unicode(rdpInput* in, UINT16 flags, UINT16 unidade) {
    ConexaoRdp* c = dono(in->context);
    return protegido(c, BOOL(TRUE), [&] { return c->unicode(flags, unidade), BOOL(TRUE); });
}

BOOL ao_sincronizar(rdpInput* in, UINT32 flags) {
    ConexaoRdp* c = dono(in->context);
    return protegido(c, BOOL(TRUE), [&] { return c->sincronizar(flags), BOOL(TRUE); });
}

BOOL ao_mouse(rdpInput* in, UINT16 flags, UINT16 x, UINT16 y) {
    ConexaoRdp* c = dono(in->context);
    return protegido(c, BOOL(TRUE), [&] { return c->mouse(flags, x, y), BOOL(TRUE); });
}

BOOL ao_mouse_estendido(rdpInput* in, UINT16 flags, UINT16 x, UINT16 y) {
    ConexaoRdp* c = dono(in->context);
    return protegido(c, BOOL(TRUE), [&] { return c->mouse_estendido(flags, x, y), BOOL(TRUE); });
}

BOOL ao_suprimir(rdpContext* contexto, BYTE permitir, const RECTANGLE_16*) {
    ConexaoRdp* c = dono(contexto);
    return protegido(c, BOOL(TRUE), [&] { return c->suprimir(permitir != 0), BOOL(TRUE); });
}

BOOL ao_atualizar_area(rdpContext* contexto, BYTE, const RECTANGLE_16*) {
    ConexaoRdp* c = dono(contexto);
    return protegido(c, BOOL(TRUE), [&] { return c->atualizar_area(), BOOL(TRUE); });
}

// --- The connection.

Vazio ConexaoRdp::preparar_peer(arquivo::Descritor tcp) {
    const int fd = tcp.get();
    struct stat socket_antes {};
    if (::fstat(fd, &socket_antes) != 0) return Erro::do_sistema(errno).contexto("socket da conexao");
    freerdp_peer* p = freerdp_peer_new(fd);
    if (!p) return Erro("freerdp_peer_new falhou");
    tcp.soltar();  // the peer's transport closes it from here on
    p->ContextSize = sizeof(ContextoZarvo);
    if (!freerdp_peer_context_new(p)) {
        // Whether the transport had taken the socket is not said: close the number only if
        // it still is this socket.
        struct stat agora {};
        if (::fstat(fd, &agora) == 0 && agora.st_dev == socket_antes.st_dev && agora.st_ino == socket_antes.st_ino) {
            ::close(fd);
        }
        freerdp_peer_free(p);
        return Erro("freerdp_peer_context_new falhou");
    }
    peer_.reset(p);
    reinterpret_cast<ContextoZarvo*>(p->context)->dono = this;

    rdpSettings* st = p->settings;
    if (!freerdp_settings_set_string(st, FreeRDP_CertificateContent, seg_.certificado_pem.c_str()) ||
        !freerdp_settings_set_string(st, FreeRDP_PrivateKeyContent, seg_.chave_pem.c_str())) {
        return Erro("certificado nas settings do FreeRDP");
    }
    // Under NLA only CredSSP is offered: with plain TLS beside it a client could skip NLA.
    st->RdpSecurity = FALSE;
    st->TlsSecurity = seg_.nla ? FALSE : TRUE;
    st->NlaSecurity = seg_.nla ? TRUE : FALSE;
    // FreeRDP applies these to the server's SSL context too; 0 as the maximum is the newest.
    if (!freerdp_settings_set_uint16(st, FreeRDP_TLSMinVersion, TLS1_2_VERSION) ||
        !freerdp_settings_set_uint16(st, FreeRDP_TLSMaxVersion, 0)) {
        return Erro("versoes de TLS nas settings do FreeRDP");
    }
    // TLS 1.2 without its suites that lack forward secrecy or use CBC; the groups come from
    // the process's TLS policy (politica_tls), which FreeRDP's settings cannot carry.
    if (!freerdp_settings_set_string(st, FreeRDP_AllowedTlsCiphers, SUITES_TLS12)) {
        return Erro("suites de TLS nas settings do FreeRDP");
    }
    // Writes are queued and drained as the socket takes them: a stalled client must not
    // block this thread.
    st->WaitForOutputBufferFlush = FALSE;
    // The socket takes little unsent data beyond what is on its way: a slow client then
    // shows as blocked output soon, and the encoder keeps the latest picture for it instead
    // of a backlog of old ones in the socket that a small change would wait behind.
    const int pouco = BYTES_NAO_ENVIADOS;
    if (::setsockopt(p->sockfd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &pouco, sizeof pouco) != 0)
        diario::aviso(ALVO_RDP, "TCP_NOTSENT_LOWAT: " + texto_do_sistema(errno));

    p->ComputeNtlmHash = ao_hash;
    // freerdp_peer_context_new installs the default license step; ours runs the check first.
    licenca_original_ = p->LicenseCallback;
    if (!licenca_original_) return Erro("FreeRDP sem LicenseCallback");
    p->LicenseCallback = ao_licenciar;
    p->Capabilities = ao_capacidades;
    p->PostConnect = ao_pos_conexao;
    p->Activate = ao_ativar;
    p->input->KeyboardEvent = ao_teclado;
    p->input->UnicodeKeyboardEvent = ao_unicode;
    p->input->SynchronizeEvent = ao_sincronizar;
    p->input->MouseEvent = ao_mouse;
    p->input->ExtendedMouseEvent = ao_mouse_estendido;
    p->update->SuppressOutput = ao_suprimir;
    p->update->RefreshRect = ao_atualizar_area;

    if (!p->Initialize(p)) return Erro("Initialize do peer falhou");
    return {};
}

Vazio ConexaoRdp::laco() {
    freerdp_peer* p = peer_.get();
    std::vector<pollfd> fds;
    for (;;) {
        // "Encerrar" ends the connection whatever the client does: looked at on every turn,
        // whether output is blocked or not and whether a stream exists (between a desktop
        // resize and the client's reactivation there is none).
        if (encerrado_no_pc()) return encerrar_no_pc();
        HANDLE handles[MAXIMO_HANDLES];
        const DWORD n = p->GetEventHandles(p, handles, MAXIMO_HANDLES);
        if (n == 0) return Erro("GetEventHandles falhou");
        fds.clear();
        for (DWORD i = 0; i < n; ++i) {
            const int fd = GetEventFileDescriptor(handles[i]);
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        }
        const size_t n_peer = fds.size();
        // Polled whatever the stream does: the stream itself is looked at only while it
        // exists and its updates can go out.
        if (sinal_fim_) fds.push_back({sinal_fim_->descritor(), POLLIN, 0});
        // POLLOUT only while output waits: the socket is nearly always writable.
        const bool bloqueado = p->IsWriteBlocked(p);
        if (bloqueado) fds.push_back({p->sockfd, POLLOUT, 0});
        // The stream is looked at only when its updates can go out now, so the capture
        // waits in its bounded queue while the client is slow.
        int espera = -1;
        if (fluxo_ && !bloqueado && p->activated) {
            const auto agora = Relogio::now();
            if (agora >= envio_a_partir_de_) {
                for (const int d : fluxo_->descritores()) fds.push_back({d, POLLIN, 0});
            } else {
                espera = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(envio_a_partir_de_ - agora).count());
            }
        }

        if (::poll(fds.data(), fds.size(), espera) < 0) {
            if (errno == EINTR) continue;
            return Erro::do_sistema(errno).contexto("poll da conexao");
        }
        // Woken by the press: what the client sent meanwhile is not even read.
        if (encerrado_no_pc()) return encerrar_no_pc();
        bool leitura = false;
        for (size_t i = 0; i < n_peer; ++i) {
            leitura = leitura || fds[i].revents != 0;
            // A reset or an abort is told once, to the first read, and the library would
            // only report its failure: the cause is taken here, before it reads.
            if (fds[i].fd == p->sockfd && (fds[i].revents & POLLERR) && andamento_.erro_socket == 0) {
                andamento_.erro_socket = erro_pendente(p->sockfd);
            }
        }
        if (leitura) {
            if (Fim fim = ler()) return std::move(*fim);
        }
        if (p->IsWriteBlocked(p) && p->DrainOutputBuffer(p) < 0) return falha_do_peer();
        if (Fim fim = tomar_atualizacoes()) return std::move(*fim);
    }
}

ConexaoRdp::Fim ConexaoRdp::ler() {
    freerdp_peer* p = peer_.get();
    if (!x224_visto_) espiar_x224();
    if (!p->CheckFileDescriptor(p)) return falha_do_peer();
    while (!encerrado_no_pc() && p->HasMoreToRead(p)) {
        if (!p->CheckFileDescriptor(p)) return falha_do_peer();
    }
    return std::nullopt;
}

// The client's first TPKT is its X.224 request: its length tells, at the end, whether
// anything came after it.
void ConexaoRdp::espiar_x224() {
    x224_visto_ = true;
    std::array<uint8_t, 4> inicio{};
    const ssize_t n = ::recv(peer_->sockfd, inicio.data(), inicio.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(inicio.size())) andamento_.bytes_x224 = tamanho_tpkt(inicio);
}

Vazio ConexaoRdp::falha_do_peer() {
    if (falha_) return std::move(*falha_);
    freerdp_peer* p = peer_.get();
    andamento_.negociacao_recusada = (p->settings->SelectedProtocol & PROTOCOLO_RECUSADO) != 0;
    ler_socket();
    andamento_.tls_comecou = vigia_.comecou();
    andamento_.tls_concluido = vigia_.concluido();
    andamento_.motivo_tls = VigiaTls::motivo_da_falha();
    const UINT32 codigo = freerdp_get_last_error(p->context);
    // A wrong password fails inside the library's NTLM check, which sets no error; past the
    // check it reads the client's next CredSSP message, and a client gone then fails that read.
    andamento_.login_aceito = hash_ok_ && codigo == FREERDP_ERROR_CONNECT_TRANSPORT_FAILED;
    return desfecho_da_falha(andamento_, seg_.nla,
                             texto_erro_freerdp(codigo, freerdp_get_last_error_string(codigo),
                                                freerdp_get_last_error_name(codigo)));
}

// How the connection stands at its end: the socket's state and pending error, and whether
// the client closed its TLS in order.
void ConexaoRdp::ler_socket() {
    const int fd = peer_->sockfd;
    if (andamento_.erro_socket == 0) andamento_.erro_socket = erro_pendente(fd);
    const InfoTcp tcp = info_tcp(fd);
    andamento_.bytes_recebidos = tcp.bytes_recebidos;
    andamento_.interrompido = tcp.estado == TCP_FECHADO;
    andamento_.fechado_aqui = fechado_deste_lado(tcp.estado);
    // The client's leave in order: its TLS close_notify (a client that closes with our
    // pictures unread then resets the socket), or a FIN with nothing after it. After a
    // reset the socket reads as ended too, so that alone is no witness.
    const bool fin = (tcp.estado == TCP_FIM_DO_OUTRO || tcp.estado == 0) && chegou_ao_fim(fd);
    andamento_.fim_do_cliente = vigia_.fim_recebido() || fin;
    if (andamento_.fim_do_cliente) {
        andamento_.erro_socket = 0;
        andamento_.interrompido = false;
    }
}

// Sending the picture failed: when the socket says why (the client left, a reset, an
// abort), that is the outcome; else the failure itself.
Vazio ConexaoRdp::falha_ao_enviar(Erro e) {
    if (falha_) return std::move(*falha_);
    ler_socket();
    const Andamento& a = andamento_;
    if (a.ativado && (a.fim_do_cliente || a.erro_socket != 0 || a.interrompido || a.fechado_aqui)) {
        return desfecho_da_falha(a, seg_.nla, "");
    }
    return e;
}

ConexaoRdp::Fim ConexaoRdp::tomar_atualizacoes() {
    freerdp_peer* p = peer_.get();
    if (Relogio::now() < envio_a_partir_de_) return std::nullopt;
    for (int i = 0; i < ATUALIZACOES_POR_VOLTA; ++i) {
        if (encerrado_no_pc()) return encerrar_no_pc();
        if (!fluxo_ || !p->activated || p->IsWriteBlocked(p)) break;
        Proxima proxima = fluxo_->proxima();
        if (std::holds_alternative<Vazia>(proxima)) break;
        if (std::holds_alternative<FimFluxo>(proxima)) {
            despedir();
            return Vazio();
        }
        if (Fim fim = tratar(std::get<captura::AtualizacaoTela>(proxima))) return fim;
    }
    // The updates taken are merged in the encoder's mirror and go out now, as far as the
    // client takes them; the rest goes on a later turn (not while the client has asked
    // for no output).
    if (codificador_ && codificador_->pendente() && p->activated && !p->IsWriteBlocked(p) && !suspensa_.load()) {
        if (Vazio r = codificador_->descarregar(); !r) return falha_ao_enviar(std::move(r).erro().contexto("enviando a tela"));
    }
    return std::nullopt;
}

ConexaoRdp::Fim ConexaoRdp::tratar(const captura::AtualizacaoTela& atualizacao) {
    if (const auto* n = std::get_if<captura::NovoTamanho>(&atualizacao)) {
        if (Vazio r = redimensionar(*n); !r) return r;
        return std::nullopt;
    }
    if (codificador_) {
        if (Vazio r = codificador_->receber(atualizacao); !r) return falha_ao_enviar(std::move(r).erro().contexto("enviando a tela"));
    }
    return std::nullopt;
}

// The capture stopped at a new desktop size. A client that can resize is told the new
// size and reactivates (Activate then asks for the next stream); one that cannot keeps
// its size and gets the next stream at once.
Vazio ConexaoRdp::redimensionar(const captura::NovoTamanho& n) {
    freerdp_peer* p = peer_.get();
    rdpSettings* st = p->settings;
    fluxo_.reset();
    const bool mesmo = st->DesktopWidth == n.largura && st->DesktopHeight == n.altura;
    if (!st->DesktopResize || mesmo) return novo_fluxo();
    st->DesktopWidth = n.largura;
    st->DesktopHeight = n.altura;
    if (!p->update->DesktopResize(p->context)) return Erro("DesktopResize falhou");
    return {};
}

Vazio ConexaoRdp::novo_fluxo() {
    auto fluxo = fonte_.atualizacoes();
    if (!fluxo) return std::move(fluxo).erro();
    fluxo_ = std::move(*fluxo);
    return reiniciar_codificador();
}

Vazio ConexaoRdp::reiniciar_codificador() {
    if (!codificador_) codificador_.emplace(peer_->context);
    codificador_->reiniciar();
    return {};
}

void ConexaoRdp::abrir_entrada() {
    if (entrada_tentada_) return;
    entrada_tentada_ = true;
    auto saida = entrada_x11::abrir();
    if (!saida) {
        diario::aviso(ALVO_RDP, "entrada remota indisponivel: " + saida.erro().texto());
        return;
    }
    // The person at the PC goes first with the pointer; without the watcher the client's
    // pointer is not held back.
    auto pessoa = pessoa_x11::vigiar();
    if (!pessoa) diario::aviso(ALVO_RDP, "ponteiro local nao vigiado: " + pessoa.erro().texto());
    injetor_.emplace(std::move(*saida), pessoa ? std::move(*pessoa) : nullptr);
}

// The stream ended or the access was ended at the PC: the client is told the session is
// over, and the socket closes once that has gone out or after ESPERA_DESPEDIDA_MS at most
// (a client that does not read never gets it).
void ConexaoRdp::despedir() {
    freerdp_peer* p = peer_.get();
    (void)p->Close(p);
    for (int espera = 0; p->IsWriteBlocked(p) && espera < ESPERA_DESPEDIDA_MS; espera += 50) {
        pollfd pf{p->sockfd, POLLOUT, 0};
        (void)::poll(&pf, 1, 50);
        if (p->DrainOutputBuffer(p) < 0) break;
    }
}

// The access was ended at the PC: a successful end (the serving loop books it as "pc"),
// with the same bounded farewell as the end of the stream.
Vazio ConexaoRdp::encerrar_no_pc() {
    despedir();
    return {};
}

void ConexaoRdp::terminar() {
    // Keys and buttons the client left pressed are let go before anything else ends.
    if (injetor_) entrada_x11::encerrar_conexao(*injetor_);
    injetor_.reset();
    fluxo_.reset();
    codificador_.reset();
    if (!peer_) return;
    freerdp_peer* p = peer_.get();
    apagar_senhas(p);
    apagar_chave(p);
    p->Disconnect(p);
    // The run's owner holds a duplicate of the socket; the client must see the end now.
    ::shutdown(p->sockfd, SHUT_RDWR);
    liberar_identidade(p);
    peer_.reset();
}

}  // namespace

Vazio conduzir_conexao(arquivo::Descritor tcp, const Seguranca& seguranca, FonteTela& fonte,
                       std::atomic<bool>& saida_suspensa, std::shared_ptr<SinalFim> sinal_fim) {
    ConexaoRdp conexao(seguranca, fonte, saida_suspensa, std::move(sinal_fim));
    return conexao.rodar(std::move(tcp));
}

}  // namespace zarvo::servidor::rdp
