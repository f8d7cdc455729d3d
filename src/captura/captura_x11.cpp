#include "captura_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "conexao_x11.hpp"
#include "monitor_x11.hpp"

namespace zarvo::captura_x11 {

using captura::AtualizacaoTela;
using captura::Novidades;
using captura::Retangulo;

namespace {

using x11::Conexao;

constexpr const char* DONO = "captura";

Resultado<std::unique_ptr<Conexao>> abrir_conexao(const std::string& nome) { return Conexao::abrir(nome, DONO); }

// --- the monitor ----------------------------------------------------------------------

// The served monitor as a desktop rectangle: its place on the screen and its size. It lies
// on the screen, so its corner is never negative.
Retangulo monitor_servido(Display* d, bool sondar) {
    const x11::Area a = x11::monitor_principal(d, sondar);
    return Retangulo{static_cast<uint32_t>(a.x), static_cast<uint32_t>(a.y), static_cast<uint32_t>(a.largura),
                     static_cast<uint32_t>(a.altura)};
}

// --- the shared-memory image ----------------------------------------------------------

struct DestruirImagem {
    void operator()(XImage* i) const {
        i->data = nullptr;  // the pixels are the segment's, not Xlib's to free
        XDestroyImage(i);
    }
};
using Imagem = std::unique_ptr<XImage, DestruirImagem>;

// A new segment of `tamanho` bytes, mapped here and attached by the server; removed from the
// system once both hold it, so nothing is left behind whatever happens to either side.
Vazio anexar(Conexao& c, size_t tamanho, XShmSegmentInfo& info) {
    info.shmid = shmget(IPC_PRIVATE, tamanho, IPC_CREAT | 0600);
    if (info.shmid < 0) return Erro::do_sistema(errno).contexto("criando a memoria compartilhada");
    // The segment goes over a range first taken with mmap, which replaces it whole. Tools
    // that follow memory through mmap but not shmat (ThreadSanitizer) then see fresh memory,
    // not what last lay at that address (a finished thread's stack).
    const long p = sysconf(_SC_PAGESIZE);
    const size_t pagina = p > 0 ? static_cast<size_t>(p) : 4096;
    const size_t extensao = (tamanho + pagina - 1) / pagina * pagina;
    void* reserva = mmap(nullptr, extensao, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* endereco = reserva == MAP_FAILED ? reinterpret_cast<void*>(-1) : shmat(info.shmid, reserva, SHM_REMAP);
    if (endereco == reinterpret_cast<void*>(-1)) {
        const int e = errno;
        if (reserva != MAP_FAILED) munmap(reserva, extensao);
        shmctl(info.shmid, IPC_RMID, nullptr);
        info.shmid = -1;
        return Erro::do_sistema(e).contexto("ligando a memoria compartilhada");
    }
    info.shmaddr = static_cast<char*>(endereco);
    info.readOnly = False;
    const bool pedido = XShmAttach(c.d(), &info);
    auto v = c.verificar("XShmAttach");
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (pedido && v) return {};
    shmdt(info.shmaddr);
    info.shmaddr = nullptr;
    if (!v) return std::move(v).erro();
    return Erro("recusado").contexto("XShmAttach");
}

// A segment the server and we both see, for the copies of parts of the desktop.
class Segmento {
public:
    static Resultado<std::unique_ptr<Segmento>> criar(Conexao& c, size_t tamanho) {
        auto s = std::unique_ptr<Segmento>(new Segmento(c));
        if (auto v = anexar(c, tamanho, s->info_); !v) return std::move(v).erro();
        s->anexado_ = true;
        return s;
    }
    ~Segmento() {
        if (anexado_ && !c_.perdida()) {
            XShmDetach(c_.d(), &info_);
            XSync(c_.d(), False);
        }
        if (info_.shmaddr) shmdt(info_.shmaddr);
    }
    Segmento(const Segmento&) = delete;
    Segmento& operator=(const Segmento&) = delete;

    XShmSegmentInfo* info() { return &info_; }

private:
    explicit Segmento(Conexao& c) : c_(c) {
        info_.shmid = -1;
        info_.shmaddr = nullptr;
    }
    Conexao& c_;
    XShmSegmentInfo info_{};
    bool anexado_ = false;
};

// --- whole pictures without a copy ---------------------------------------------------

// Whole-desktop pictures that the server writes straight into shared memory; each goes on
// as a bitmap's pixels without being copied, and comes back for reuse once its last holder
// (the channel, the encoder's mirror) drops it. A 4K picture is 33 MB: copying it cost more
// than taking it. As many as can be on their way at once are made; when all are held the
// caller falls back to a copy. The memory of a picture still held stays mapped after the
// capture that made it is gone; the server's side is detached with the capture.
class Quadros {
public:
    static constexpr size_t MAXIMO = captura::CAPACIDADE_CANAL + 2;

    explicit Quadros(size_t tamanho) : tamanho_(tamanho) {}
    ~Quadros() {
        for (auto& s : segmentos_)
            if (s->shmaddr) shmdt(s->shmaddr);
    }
    Quadros(const Quadros&) = delete;
    Quadros& operator=(const Quadros&) = delete;

    // A free picture, a new one attached to c while there are fewer than MAXIMO; nothing
    // when all are held.
    Resultado<std::optional<size_t>> tomar(Conexao& c) {
        {
            std::lock_guard g(m_);
            for (size_t k = 0; k < livre_.size(); ++k)
                if (livre_[k]) {
                    livre_[k] = false;
                    return std::optional<size_t>(k);
                }
            if (livre_.size() >= MAXIMO) return std::optional<size_t>();
        }
        auto info = std::make_unique<XShmSegmentInfo>();
        if (auto v = anexar(c, tamanho_, *info); !v) return std::move(v).erro();
        segmentos_.push_back(std::move(info));
        std::lock_guard g(m_);
        livre_.push_back(false);
        return std::optional<size_t>(segmentos_.size() - 1);
    }
    XShmSegmentInfo* info(size_t k) { return segmentos_[k].get(); }
    void devolver(size_t k) {
        std::lock_guard g(m_);
        livre_[k] = true;
    }
    // Picture k as a bitmap's pixels; it comes back when the last of them is dropped.
    static captura::Pixels entregar(const std::shared_ptr<Quadros>& q, size_t k, size_t bytes) {
        auto* vista = new std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(q->segmentos_[k]->shmaddr), bytes);
        return captura::Pixels(vista, [q, k](const std::span<const uint8_t>* v) {
            delete v;
            q->devolver(k);
        });
    }
    // The server lets go of every picture (the mappings stay while held).
    void desanexar(Conexao& c) {
        if (c.perdida()) return;
        for (auto& s : segmentos_) XShmDetach(c.d(), s.get());
        XSync(c.d(), False);
    }

private:
    const size_t tamanho_;
    // Touched by the capture thread only; the free marks also by whoever drops a picture.
    std::vector<std::unique_ptr<XShmSegmentInfo>> segmentos_;
    std::mutex m_;
    std::vector<bool> livre_;
};

// --- the pointer ----------------------------------------------------------------------

// The current cursor as pointer news: hidden when fully transparent; nothing when it cannot
// be read.
void ler_cursor(Display* d, Novidades& n) {
    std::unique_ptr<XFixesCursorImage, decltype(&XFree)> img(
        XFixesGetCursorImage(d), [](void* p) { return XFree(p); });
    if (!img || !img->pixels) return;
    const size_t total = static_cast<size_t>(img->width) * img->height;
    std::vector<uint32_t> argb(total);
    for (size_t i = 0; i < total; ++i) argb[i] = static_cast<uint32_t>(img->pixels[i]);
    const std::vector<uint8_t> bgra = cursor::de_argb_premultiplicado(argb);
    if (cursor::transparente(bgra)) {
        n.visivel = false;
        return;
    }
    cursor::DescricaoForma desc;
    desc.tipo = static_cast<uint32_t>(cursor::Tipo::colorido);
    desc.largura = img->width;
    desc.altura = img->height;
    desc.passo = static_cast<uint32_t>(img->width) * 4;
    desc.quente_x = img->xhot;
    desc.quente_y = img->yhot;
    n.forma = cursor::converter(desc, bgra);
    n.visivel = true;
}

// --- one set-up -----------------------------------------------------------------------

class DuplicacaoX11 final : public captura::Duplicacao {
public:
    static Resultado<std::unique_ptr<captura::Duplicacao>> preparar(const std::string& nome);

    ~DuplicacaoX11() override {
        if (quadros_) quadros_->desanexar(*conexao_);
        if (!conexao_->perdida()) {
            if (regiao_) XFixesDestroyRegion(conexao_->d(), regiao_);
            if (dano_) XDamageDestroy(conexao_->d(), dano_);
        }
    }

    uint32_t largura() const override { return largura_; }
    uint32_t altura() const override { return altura_; }
    std::pair<uint32_t, uint32_t> origem() const override { return {origem_x_, origem_y_}; }
    Resultado<std::optional<Novidades>> esperar(std::chrono::milliseconds prazo) override;
    // The X server keeps the image; pixels are fetched only for the bitmaps sent.
    Vazio copiar() override { return {}; }
    Resultado<std::vector<AtualizacaoTela>> montar(const std::vector<Retangulo>& rs) override;

private:
    DuplicacaoX11() = default;
    Vazio pegar(XShmSegmentInfo* info, const Retangulo& r, Imagem& img);
    // The whole desktop straight into a picture of its own; nothing when all are held.
    Resultado<std::optional<captura::Bitmap>> montar_inteiro();
    Vazio ler_eventos(Novidades& n, bool& houve);
    Display* d() const { return conexao_->d(); }

    // Declared first so it is closed last.
    std::unique_ptr<Conexao> conexao_;
    std::unique_ptr<Segmento> segmento_;
    std::shared_ptr<Quadros> quadros_;
    Visual* visual_ = nullptr;
    int profundidade_ = 0;
    Window raiz_ = 0;
    // The served monitor: where it lies on the screen and its size. Rectangles are the
    // monitor's own; only the reads from the screen add the corner.
    uint32_t origem_x_ = 0;
    uint32_t origem_y_ = 0;
    uint32_t largura_ = 0;
    uint32_t altura_ = 0;
    Damage dano_ = 0;
    XserverRegion regiao_ = 0;
    int base_dano_ = 0;
    int base_fixes_ = 0;
    int base_randr_ = 0;
    bool primeira_ = true;
    Novidades iniciais_;
};

Resultado<std::unique_ptr<captura::Duplicacao>> DuplicacaoX11::preparar(const std::string& nome) {
    auto c = abrir_conexao(nome);
    if (!c) return std::move(c).erro();
    std::unique_ptr<DuplicacaoX11> dup(new DuplicacaoX11());
    dup->conexao_ = std::move(c).valor();
    Display* d = dup->d();
    dup->raiz_ = DefaultRootWindow(d);
    const int tela = DefaultScreen(d);

    int erro = 0, maior = 0, menor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &maior, &menor, &pixmaps)) return Erro("extensao MIT-SHM ausente");
    if (!XDamageQueryExtension(d, &dup->base_dano_, &erro)) return Erro("extensao DAMAGE ausente");
    if (!XFixesQueryExtension(d, &dup->base_fixes_, &erro) || !XFixesQueryVersion(d, &maior, &menor) || maior < 2)
        return Erro("extensao XFIXES 2 ausente");
    if (!XRRQueryExtension(d, &dup->base_randr_, &erro)) return Erro("extensao RANDR ausente");

    const Retangulo monitor = monitor_servido(d, false);
    if (auto v = dup->conexao_->verificar("lendo o monitor"); !v) return std::move(v).erro();
    if (monitor.largura == 0 || monitor.altura == 0) return Erro("monitor principal nao encontrado");
    dup->origem_x_ = monitor.x;
    dup->origem_y_ = monitor.y;
    dup->largura_ = monitor.largura;
    dup->altura_ = monitor.altura;

    dup->visual_ = DefaultVisual(d, tela);
    dup->profundidade_ = DefaultDepth(d, tela);
    XShmSegmentInfo modelo{};
    Imagem teste(XShmCreateImage(d, dup->visual_, static_cast<unsigned>(dup->profundidade_), ZPixmap, nullptr,
                                 &modelo, dup->largura_, dup->altura_));
    if (!teste) return Erro("XShmCreateImage");
    // Bitmaps carry blue, green, red and a spare byte: only that layout is taken as it is.
    if (teste->bits_per_pixel != 32 || teste->byte_order != LSBFirst || dup->visual_->red_mask != 0xff0000 ||
        dup->visual_->green_mask != 0xff00 || dup->visual_->blue_mask != 0xff)
        return Erro("formato de pixel nao suportado (profundidade " + std::to_string(dup->profundidade_) + ")");
    const size_t tamanho_segmento = static_cast<size_t>(teste->bytes_per_line) * dup->altura_;
    auto seg = Segmento::criar(*dup->conexao_, tamanho_segmento);
    if (!seg) return std::move(seg).erro();
    dup->segmento_ = std::move(seg).valor();
    dup->quadros_ = std::make_shared<Quadros>(tamanho_segmento);

    dup->dano_ = XDamageCreate(d, dup->raiz_, XDamageReportNonEmpty);
    dup->regiao_ = XFixesCreateRegion(d, nullptr, 0);
    XFixesSelectCursorInput(d, dup->raiz_, XFixesDisplayCursorNotifyMask);
    XRRSelectInput(d, dup->raiz_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(d, dup->raiz_, StructureNotifyMask);
    // The server reports the whole window as damaged at creation; the first wait covers that.
    XDamageSubtract(d, dup->dano_, None, None);
    if (auto v = dup->conexao_->verificar("preparando a captura"); !v) return std::move(v).erro();

    // The first wait reports a new image at once, so the whole desktop goes out.
    dup->iniciais_.nova_imagem = true;
    ler_cursor(d, dup->iniciais_);
    return std::unique_ptr<captura::Duplicacao>(std::move(dup));
}

// Handles what is queued; `houve` tells whether anything for the loop came.
Vazio DuplicacaoX11::ler_eventos(Novidades& n, bool& houve) {
    bool dano = false;
    bool cursor_mudou = false;
    while (!conexao_->perdida() && XPending(d()) > 0) {
        XEvent e;
        XNextEvent(d(), &e);
        if (e.type == base_dano_ + XDamageNotify) {
            dano = true;
        } else if (e.type == base_fixes_ + XFixesCursorNotify) {
            cursor_mudou = true;
        } else if (e.type == base_randr_ + RRScreenChangeNotify || e.type == base_randr_ + RRNotify ||
                   (e.type == ConfigureNotify && e.xconfigure.window == raiz_)) {
            // Outputs and the screen tell through RandR's own events, a monitor defined or
            // dropped by a client only through the root's ConfigureNotify. The monitor can
            // follow its CRTC a moment after the screen: look at every change.
            XRRUpdateConfiguration(&e);
            const Retangulo m = monitor_servido(d(), true);
            if (auto v = conexao_->verificar("lendo o monitor"); !v) return std::move(v).erro();
            if (m.largura != largura_ || m.altura != altura_) return Erro("o tamanho da tela mudou");
            // The same size elsewhere (another monitor made primary): read from there.
            if (m.x != origem_x_ || m.y != origem_y_) return Erro("o monitor mudou de lugar");
        }
    }
    if (conexao_->perdida()) return Erro("conexao com o servidor X perdida");
    if (dano) {
        XDamageSubtract(d(), dano_, None, regiao_);
        int quantos = 0;
        std::unique_ptr<XRectangle, decltype(&XFree)> rs(XFixesFetchRegion(d(), regiao_, &quantos),
                                                          [](void* p) { return XFree(p); });
        if (auto v = conexao_->verificar("lendo as areas alteradas"); !v) return std::move(v).erro();
        std::vector<captura::RetanguloBordas> bordas;
        for (int i = 0; rs && i < quantos; ++i) {
            const XRectangle& r = rs.get()[i];
            bordas.push_back({r.x, r.y, r.x + static_cast<int32_t>(r.width), r.y + static_cast<int32_t>(r.height)});
        }
        // The root's damage covers the whole screen; only the served monitor's part counts.
        auto novos = captura::converter_retangulos(captura::no_monitor(bordas, origem_x_, origem_y_, largura_, altura_),
                                                   largura_, altura_);
        if (!novos.empty()) {  // an event for damage already taken brings nothing
            n.retangulos.insert(n.retangulos.end(), novos.begin(), novos.end());
            n.nova_imagem = true;
            houve = true;
        }
    }
    if (cursor_mudou) {
        ler_cursor(d(), n);
        houve = true;
    }
    return {};
}

Resultado<std::optional<Novidades>> DuplicacaoX11::esperar(std::chrono::milliseconds prazo) {
    if (primeira_) {
        primeira_ = false;
        return std::optional<Novidades>(std::move(iniciais_));
    }
    const auto limite = std::chrono::steady_clock::now() + prazo;
    Novidades n;
    for (;;) {
        bool houve = false;
        if (auto v = ler_eventos(n, houve); !v) return std::move(v).erro();
        if (houve) return std::optional<Novidades>(std::move(n));
        XFlush(d());
        const auto resta =
            std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
        if (resta <= 0) return std::optional<Novidades>();
        pollfd p{ConnectionNumber(d()), POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(resta));
        if (r < 0 && errno != EINTR) return Erro::do_sistema(errno).contexto("esperando o servidor X");
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN))
            return Erro("conexao com o servidor X perdida");
        // Nothing came and the time is up: the queue was read empty before the poll.
        if (r == 0 && std::chrono::steady_clock::now() >= limite) return std::optional<Novidades>();
        // Whatever arrived is read by XPending at the top.
    }
}

// The rectangle r of the desktop into the segment's memory.
Vazio DuplicacaoX11::pegar(XShmSegmentInfo* info, const Retangulo& r, Imagem& img) {
    img.reset(XShmCreateImage(d(), visual_, static_cast<unsigned>(profundidade_), ZPixmap, info->shmaddr, info,
                              r.largura, r.altura));
    if (!img) return Erro("XShmCreateImage");
    const Bool ok = XShmGetImage(d(), raiz_, img.get(), static_cast<int>(origem_x_ + r.x),
                                 static_cast<int>(origem_y_ + r.y), AllPlanes);
    if (!ok || conexao_->perdida()) {
        if (auto v = conexao_->verificar("XShmGetImage"); !v) return std::move(v).erro();
        return Erro("falhou").contexto("XShmGetImage");
    }
    return {};
}

Resultado<std::optional<captura::Bitmap>> DuplicacaoX11::montar_inteiro() {
    auto k = quadros_->tomar(*conexao_);
    if (!k) return std::move(k).erro();
    if (!*k) return std::optional<captura::Bitmap>();
    const Retangulo r{0, 0, largura_, altura_};
    Imagem img;
    if (auto v = pegar(quadros_->info(**k), r, img); !v) {
        quadros_->devolver(**k);
        return std::move(v).erro();
    }
    const uint32_t passo = largura_ * 4;
    if (static_cast<uint32_t>(img->bytes_per_line) != passo) {  // padded rows: the copy takes them
        quadros_->devolver(**k);
        return std::optional<captura::Bitmap>();
    }
    captura::Bitmap b;
    b.largura = static_cast<uint16_t>(largura_);
    b.altura = static_cast<uint16_t>(altura_);
    b.dados = Quadros::entregar(quadros_, **k, size_t{passo} * altura_);
    return std::optional<captura::Bitmap>(std::move(b));
}

Resultado<std::vector<AtualizacaoTela>> DuplicacaoX11::montar(const std::vector<Retangulo>& rs) {
    if (conexao_->perdida()) return Erro("conexao com o servidor X perdida");
    std::vector<AtualizacaoTela> saida;
    saida.reserve(rs.size());
    std::vector<Retangulo> validos;
    for (const Retangulo& r : rs)
        if (r.largura > 0 && r.altura > 0 && r.x + r.largura <= largura_ && r.y + r.altura <= altura_)
            validos.push_back(r);
    if (auto caixa = captura::leitura_conjunta(validos)) {
        Imagem img;
        if (auto v = pegar(segmento_->info(), *caixa, img); !v) return std::move(v).erro();
        const captura::Quadro q{reinterpret_cast<const uint8_t*>(img->data), static_cast<size_t>(img->bytes_per_line),
                                static_cast<size_t>(img->bytes_per_line) * caixa->altura, caixa->x, caixa->y};
        return captura::montar_atualizacoes(q, validos);
    }
    for (const Retangulo& r : validos) {
        if (r.x == 0 && r.y == 0 && r.largura == largura_ && r.altura == altura_ && largura_ <= 65535 &&
            altura_ <= 65535) {
            auto inteiro = montar_inteiro();
            if (!inteiro) return std::move(inteiro).erro();
            if (*inteiro) {
                saida.emplace_back(std::move(**inteiro));
                continue;
            }
        }
        Imagem img;
        if (auto v = pegar(segmento_->info(), r, img); !v) return std::move(v).erro();
        captura::Quadro q;
        q.dados = reinterpret_cast<const uint8_t*>(img->data);
        q.passo = static_cast<size_t>(img->bytes_per_line);
        q.tamanho = q.passo * r.altura;
        q.origem_x = r.x;
        q.origem_y = r.y;
        if (auto b = captura::copiar_retangulo(q, r)) saida.emplace_back(std::move(*b));
    }
    return saida;
}

class FonteX11 final : public captura::Fonte {
public:
    explicit FonteX11(std::string nome) : nome_(std::move(nome)) {}
    Resultado<std::unique_ptr<captura::Duplicacao>> preparar() override { return DuplicacaoX11::preparar(nome_); }

private:
    std::string nome_;
};

}  // namespace

std::unique_ptr<captura::Fonte> criar_fonte(std::string display) {
    return std::make_unique<FonteX11>(std::move(display));
}

Resultado<Retangulo> monitor_servido(const std::string& display) {
    auto c = abrir_conexao(display);
    if (!c) return std::move(c).erro();
    const Retangulo m = monitor_servido(c.valor()->d(), false);
    if (auto v = c.valor()->verificar("lendo o monitor"); !v) return std::move(v).erro();
    return m;
}

void instalar_consulta_sistema(std::string display) {
    tela::definir_consulta_sistema([display = std::move(display)]() -> tela::MonitorServido {
        auto m = monitor_servido(display);
        if (!m) return {};
        return {m->x, m->y, m->largura, m->altura};
    });
}

void capturar(captura::Partida partida, std::string display) {
    FonteX11 fonte(std::move(display));
    captura::capturar(fonte, std::move(partida), captura::relogio_do_sistema(), "zarvo_agente::captura_x11");
}

}  // namespace zarvo::captura_x11
