#include "aviso_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "pedido_x11.hpp"

namespace zarvo::x11 {

float escala_do_display(Display* dpy) {
    const char* recursos = XResourceManagerString(dpy);
    if (!recursos) return 1.0f;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(recursos);
    if (!db) return 1.0f;
    float s = 1.0f;
    char* tipo = nullptr;
    XrmValue valor{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &tipo, &valor) && valor.addr) {
        char* fim = nullptr;
        const double dpi = std::strtod(valor.addr, &fim);
        if (fim != valor.addr && std::isfinite(dpi) && dpi > 0) s = static_cast<float>(dpi / 96.0);
    }
    XrmDestroyDatabase(db);
    return s;
}

Ret Contexto::area_de_trabalho() const {
    const int lt = DisplayWidth(dpy, tela), at = DisplayHeight(dpy, tela);
    std::vector<long> workarea;
    const Atom atomo = XInternAtom(dpy, "_NET_WORKAREA", True);
    if (atomo != None) {
        Atom tipo;
        int formato;
        unsigned long n = 0, resto = 0;
        unsigned char* dados = nullptr;
        if (XGetWindowProperty(dpy, raiz, atomo, 0, 4, False, XA_CARDINAL, &tipo, &formato, &n, &resto, &dados) ==
                Success &&
            dados) {
            if (formato == 32) {
                const long* v = reinterpret_cast<const long*>(dados);
                workarea.assign(v, v + n);
            }
            XFree(dados);
        }
    }
    std::optional<Ret> monitor;
    int eventos, erros;
    if (XRRQueryExtension(dpy, &eventos, &erros)) {
        int n = 0;
        if (XRRMonitorInfo* m = XRRGetMonitors(dpy, raiz, True, &n)) {
            for (int i = 0; i < n; ++i) {
                if (m[i].x == 0 && m[i].y == 0) monitor = Ret{0, 0, m[i].width, m[i].height};
            }
            XRRFreeMonitors(m);
        }
    }
    return ::zarvo::area_de_trabalho(workarea, monitor, lt, at);
}

std::optional<Entrada> traduzir(const Contexto& c, XEvent& ev, Window janela) {
    Entrada e;
    if (ev.type == GenericEvent && ev.xcookie.extension == c.xi_opcode) {
        // The cookie's data was fetched by the loop.
        const auto* d = static_cast<const XIDeviceEvent*>(ev.xcookie.data);
        if (!d || d->event != janela) return std::nullopt;
        switch (ev.xcookie.evtype) {
            case XI_ButtonPress: e.tipo = Entrada::Tipo::Apertar; break;
            case XI_ButtonRelease: e.tipo = Entrada::Tipo::Soltar; break;
            case XI_Motion: e.tipo = Entrada::Tipo::Mover; break;
            case XI_Leave: e.tipo = Entrada::Tipo::Sair; break;
            default: return std::nullopt;
        }
        if ((e.tipo == Entrada::Tipo::Apertar || e.tipo == Entrada::Tipo::Soltar) && d->detail != 1) return std::nullopt;
        if (e.tipo == Entrada::Tipo::Sair) {
            const auto* s = static_cast<const XIEnterEvent*>(ev.xcookie.data);
            // The implicit grab of a press sends leaves of its own; only real ones count.
            if (s->mode != XINotifyNormal) return std::nullopt;
        }
        e.x = static_cast<int>(std::floor(d->event_x));
        e.y = static_cast<int>(std::floor(d->event_y));
        e.x_raiz = static_cast<int>(std::floor(d->root_x));
        e.y_raiz = static_cast<int>(std::floor(d->root_y));
        e.xtest_conhecido = true;
        e.de_xtest = std::find(c.dispositivos_xtest.begin(), c.dispositivos_xtest.end(), d->sourceid) !=
                     c.dispositivos_xtest.end();
        return e;
    }
    switch (ev.type) {
        case ButtonPress:
        case ButtonRelease:
            if (ev.xbutton.window != janela || ev.xbutton.button != Button1) return std::nullopt;
            e.tipo = ev.type == ButtonPress ? Entrada::Tipo::Apertar : Entrada::Tipo::Soltar;
            e.x = ev.xbutton.x, e.y = ev.xbutton.y, e.x_raiz = ev.xbutton.x_root, e.y_raiz = ev.xbutton.y_root;
            return e;
        case MotionNotify:
            if (ev.xmotion.window != janela) return std::nullopt;
            e.tipo = Entrada::Tipo::Mover;
            e.x = ev.xmotion.x, e.y = ev.xmotion.y, e.x_raiz = ev.xmotion.x_root, e.y_raiz = ev.xmotion.y_root;
            return e;
        case LeaveNotify:
            if (ev.xcrossing.window != janela || ev.xcrossing.mode != NotifyNormal) return std::nullopt;
            e.tipo = Entrada::Tipo::Sair;
            return e;
        default: return std::nullopt;
    }
}

void LiberarFonte::operator()(PangoFontDescription* f) const { pango_font_description_free(f); }

Fonte criar_fonte(int pixels, int peso) {
    Fonte f(pango_font_description_new());
    pango_font_description_set_family(f.get(), "Segoe UI,DejaVu Sans,sans-serif");
    pango_font_description_set_weight(f.get(), static_cast<PangoWeight>(peso));
    pango_font_description_set_absolute_size(f.get(), std::max(1, pixels) * PANGO_SCALE);
    return f;
}

void cor_cairo(cairo_t* cr, Cor c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void escrever_texto(cairo_t* cr, const std::string& texto, const PangoFontDescription* fonte, Cor cor, Ret r,
                    Formato f) {
    if (texto.empty() || r.largura() <= 0 || r.altura() <= 0) return;
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr), &g_object_unref);
    pango_layout_set_font_description(layout.get(), fonte);
    pango_layout_set_text(layout.get(), texto.c_str(), static_cast<int>(texto.size()));
    pango_layout_set_width(layout.get(), r.largura() * PANGO_SCALE);
    if (f.quebrar) {
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_alignment(layout.get(), f.centro_h ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout.get(), &lw, &lh);
    const int y = f.centro_v ? r.topo + (r.altura() - lh) / 2 : r.topo;
    cairo_save(cr);
    cairo_rectangle(cr, r.esquerda, r.topo, r.largura(), r.altura());
    cairo_clip(cr);
    cor_cairo(cr, cor);
    cairo_move_to(cr, r.esquerda, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void caminho_arredondado(cairo_t* cr, double x, double y, double w, double h, double raio) {
    raio = std::min({raio, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - raio, y + raio, raio, -M_PI / 2, 0);
    cairo_arc(cr, x + w - raio, y + h - raio, raio, 0, M_PI / 2);
    cairo_arc(cr, x + raio, y + h - raio, raio, M_PI / 2, M_PI);
    cairo_arc(cr, x + raio, y + raio, raio, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

Popup::~Popup() {
    if (!dpy_) return;
    if (gc_) XFreeGC(dpy_, gc_);
    if (janela_) XDestroyWindow(dpy_, janela_);
}

Resultado<std::unique_ptr<Popup>> criar_popup(Contexto& c, int w, int h, int canto, const char* titulo,
                                              const char* classe) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.colormap = c.mapa;
    a.cursor = c.seta;
    a.event_mask = ExposureMask | StructureNotifyMask;
    if (c.xi_opcode < 0) a.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
    const Window j = XCreateWindow(c.dpy, c.raiz, 0, 0, static_cast<unsigned>(std::max(1, w)),
                                   static_cast<unsigned>(std::max(1, h)), 0, c.profundidade, InputOutput, c.visual,
                                   CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap | CWCursor | CWEventMask,
                                   &a);
    if (!j) return Erro(std::string("XCreateWindow falhou: ") + classe);
    GC gc = XCreateGC(c.dpy, j, 0, nullptr);
    auto p = std::make_unique<Popup>(c.dpy, j, gc);
    if (!gc) return Erro(std::string("XCreateGC falhou: ") + classe);

    XStoreName(c.dpy, j, titulo);
    const Atom utf8 = XInternAtom(c.dpy, "UTF8_STRING", False);
    XChangeProperty(c.dpy, j, XInternAtom(c.dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(titulo), static_cast<int>(std::strlen(titulo)));
    std::string nome = "zarvo-agente", cls = classe;
    XClassHint dica{nome.data(), cls.data()};
    XSetClassHint(c.dpy, j, &dica);

    if (c.xi_opcode >= 0) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
        XISetMask(bits, XI_Motion);
        XISetMask(bits, XI_Leave);
        XIEventMask m{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(c.dpy, j, &m, 1);
    }
    int ev, er;
    if (XShapeQueryExtension(c.dpy, &ev, &er)) {
        std::vector<XRectangle> tiras;
        for (const Ret& r : forma_arredondada(w, h, canto)) {
            tiras.push_back(XRectangle{static_cast<short>(r.esquerda), static_cast<short>(r.topo),
                                       static_cast<unsigned short>(r.largura()), static_cast<unsigned short>(r.altura())});
        }
        XShapeCombineRectangles(c.dpy, j, ShapeBounding, 0, 0, tiras.data(), static_cast<int>(tiras.size()), ShapeSet,
                                YXBanded);
    }
    return p;
}

void desenhar_ponto(cairo_t* cr, const Ret& r, Cor cor) {
    cor_cairo(cr, cor);
    cairo_arc(cr, r.esquerda + (r.largura() - 1) / 2.0, r.topo + (r.altura() - 1) / 2.0, (r.largura() - 1) / 2.0, 0,
              2 * M_PI);
    cairo_fill(cr);
}

void desenhar_botao(cairo_t* cr, const Ret& b, double raio, Cor fundo, Cor contorno, const char* rotulo,
                    const PangoFontDescription* fonte, Cor cor_texto) {
    caminho_arredondado(cr, b.esquerda + 0.5, b.topo + 0.5, b.largura() - 1, b.altura() - 1, raio);
    cor_cairo(cr, fundo);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    cor_cairo(cr, contorno);
    cairo_stroke(cr);
    escrever_texto(cr, rotulo, fonte, cor_texto, b, {.centro_h = true, .centro_v = true});
}

void pintar(Contexto& c, const Popup& p, int w, int h, const std::function<void(cairo_t*)>& desenhar) {
    if (w <= 0 || h <= 0) return;
    const Pixmap pm = XCreatePixmap(c.dpy, p.janela(), static_cast<unsigned>(w), static_cast<unsigned>(h),
                                    static_cast<unsigned>(c.profundidade));
    if (!pm) return;
    cairo_surface_t* sup = cairo_xlib_surface_create(c.dpy, pm, c.visual, w, h);
    if (cairo_surface_status(sup) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(sup);
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) desenhar(cr);
        cairo_destroy(cr);
        cairo_surface_flush(sup);
        XCopyArea(c.dpy, pm, p.janela(), p.gc(), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
    }
    cairo_surface_destroy(sup);
    XFreePixmap(c.dpy, pm);
}

}  // namespace zarvo::x11

namespace zarvo::aviso_x11 {

namespace {

using namespace zarvo::x11;

// Messages posted by other threads: a queue under a mutex and an eventfd that wakes the
// loop. It lives for the whole process, since posters may outlive any loop.
class Caixa {
public:
    Caixa() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    int fd() const { return fd_; }
    bool postar(int alvo, uint32_t m) noexcept {
        if (fd_ < 0) return false;
        try {
            std::lock_guard<std::mutex> g(trava_);
            fila_.emplace_back(alvo, m);
        } catch (...) {
            return false;
        }
        const uint64_t um = 1;
        return ::write(fd_, &um, sizeof um) == static_cast<ssize_t>(sizeof um);
    }
    std::deque<std::pair<int, uint32_t>> tirar() {
        uint64_t v;
        while (::read(fd_, &v, sizeof v) > 0) {
        }
        std::lock_guard<std::mutex> g(trava_);
        return std::exchange(fila_, {});
    }

private:
    int fd_;
    std::mutex trava_;
    std::deque<std::pair<int, uint32_t>> fila_;
};

Caixa& caixa() {
    static Caixa* c = new Caixa;  // never destroyed: detached threads may still post
    return *c;
}

enum Alvo { ALVO_AVISO = 0, ALVO_PEDIDO = 1 };

class DestinoCaixa final : public Destinatario {
public:
    explicit DestinoCaixa(int alvo) : alvo_(alvo) {}
    bool postar(uint32_t m) noexcept override { return caixa().postar(alvo_, m); }

private:
    int alvo_;
};

DestinoCaixa& destino(int alvo) {
    static DestinoCaixa* d[2] = {new DestinoCaixa(ALVO_AVISO), new DestinoCaixa(ALVO_PEDIDO)};
    return *d[alvo];
}

// The notice "ZarvoAvisoAcesso".
class JanelaAviso final : public JanelaPopup<aviso::Layout, aviso::EstadoJanela> {
public:
    JanelaAviso(Contexto& c, std::unique_ptr<Popup> p) : JanelaPopup(c, std::move(p), aviso::layout(c.escala)) {}

    void mensagem(uint32_t m) override {
        if (m == WM_AVISO_MOSTRAR) {
            posicionar(aviso::posicao(c_.area_de_trabalho(), l_));
            abrir(aviso::PERIODO_TIMER);
            aplicar(aviso::ao_mostrar(estado_));
        } else if (m == WM_AVISO_ESCONDER) {
            aplicar(aviso::ao_esconder(estado_));
        }
    }

    void timer(Monotonico::time_point agora) override {
        if (vencido(agora, aviso::PERIODO_TIMER)) aplicar(aviso::ao_timer(estado_));
    }

    void atualizar() override {
        if (!repintar()) return;
        aviso::Textos t;
        {
            std::lock_guard<std::mutex> g(AVISO_ATUAL.trava);
            t = aviso::textos(AVISO_ATUAL.aviso ? &*AVISO_ATUAL.aviso : nullptr, Monotonico::now());
        }
        pintar_com([&](cairo_t* cr) { desenhar(cr, t); });
    }

private:
    void entrada(const Entrada& e) override {
        aviso::Efeito f;
        switch (e.tipo) {
            case Entrada::Tipo::Mover:
                if (arrastar(e)) return;
                f = aviso::ao_mover(estado_, l_, e.x, e.y);
                XDefineCursor(c_.dpy, janela(), estado_.sobre ? c_.mao : c_.seta);
                break;
            case Entrada::Tipo::Sair: f = aviso::ao_sair(estado_); break;
            case Entrada::Tipo::Apertar:
                f = aviso::ao_apertar(estado_, l_, e.x, e.y);
                if (f.iniciar_arrasto) iniciar_arrasto(e);
                break;
            case Entrada::Tipo::Soltar:
                if (estado_.arrastando) terminar_arrasto(e);
                f = aviso::ao_soltar(estado_, l_, e.x, e.y);
                break;
        }
        aplicar(f);
        if (f.encerrar) {
            if (auto s = aviso::estado()) s->encerrar_pelo_pc();
        }
    }

    void desenhar(cairo_t* cr, const aviso::Textos& t) {
        cor_cairo(cr, aviso::cores::FUNDO);
        cairo_paint(cr);
        desenhar_ponto(cr, l_.ponto, estado_.aceso ? aviso::cores::PONTO_ACESO : aviso::cores::PONTO_APAGADO);
        escrever_texto(cr, t.linha[0], titulo_.get(), aviso::cores::LINHA[0], l_.linha[0], {.centro_v = true});
        escrever_texto(cr, t.linha[1], detalhe_.get(), aviso::cores::LINHA[1], l_.linha[1], {.centro_v = true});
        desenhar_botao(cr, l_.botao, l_.raio_botao, aviso::preenchimento(estado_.sobre, estado_.apertado),
                       aviso::cores::CONTORNO_BOTAO, aviso::ROTULO_BOTAO, botao_.get(), aviso::cores::TEXTO_BOTAO);
    }
};

// Set by Xlib when the connection breaks; Xlib then answers every later call at once.
bool conexao_caiu = false;
int erro_io(Display*) { return 0; }
void saida_io(Display*, void* dado) { *static_cast<bool*>(dado) = true; }
int erro_x(Display*, XErrorEvent*) { return 0; }  // a late request on a vanished window changes nothing

struct FecharDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

void montar_xinput(Contexto& c) {
    int evento, erro, major = 2, minor = 0;
    if (!XQueryExtension(c.dpy, "XInputExtension", &c.xi_opcode, &evento, &erro) ||
        XIQueryVersion(c.dpy, &major, &minor) != Success) {
        c.xi_opcode = -1;
        return;
    }
    int n = 0;
    if (XIDeviceInfo* d = XIQueryDevice(c.dpy, XIAllDevices, &n)) {
        for (int i = 0; i < n; ++i) {
            // The server's own XTest devices carry "XTEST" in their names.
            if ((d[i].use == XISlavePointer || d[i].use == XISlaveKeyboard) && d[i].name &&
                std::strstr(d[i].name, "XTEST")) {
                c.dispositivos_xtest.push_back(d[i].deviceid);
            }
        }
        XIFreeDeviceInfo(d);
    }
}

struct Cursores {
    Display* dpy;
    Cursor seta, mao;
    ~Cursores() {
        if (seta) XFreeCursor(dpy, seta);
        if (mao) XFreeCursor(dpy, mao);
    }
};

}  // namespace

Vazio rodar_janela(std::shared_ptr<Encerravel> estado) {
    aviso::definir_estado(std::move(estado));
    if (caixa().fd() < 0) return Erro::do_sistema(errno).contexto("eventfd");
    std::unique_ptr<Display, FecharDisplay> dpy(XOpenDisplay(nullptr));
    if (!dpy) return Erro("abrindo o display X");
    conexao_caiu = false;
    XSetIOErrorHandler(erro_io);
    XSetIOErrorExitHandler(dpy.get(), saida_io, &conexao_caiu);
    XSetErrorHandler(erro_x);

    Contexto c;
    c.dpy = dpy.get();
    c.tela = DefaultScreen(c.dpy);
    c.raiz = RootWindow(c.dpy, c.tela);
    c.visual = DefaultVisual(c.dpy, c.tela);
    c.profundidade = DefaultDepth(c.dpy, c.tela);
    c.mapa = DefaultColormap(c.dpy, c.tela);
    c.escala = escala_do_display(c.dpy);
    Cursores cursores{c.dpy, XCreateFontCursor(c.dpy, XC_left_ptr), XCreateFontCursor(c.dpy, XC_hand2)};
    if (!cursores.seta || !cursores.mao) return Erro("XCreateFontCursor falhou");
    c.seta = cursores.seta;
    c.mao = cursores.mao;
    montar_xinput(c);

    const auto la = aviso::layout(c.escala);
    auto popup = criar_popup(c, la.largura, la.altura, la.canto, aviso::TITULO, "ZarvoAvisoAcesso");
    if (!popup) return std::move(popup).erro();
    std::unique_ptr<JanelaX> janelas[2];
    janelas[ALVO_AVISO] = std::make_unique<JanelaAviso>(c, std::move(popup).valor());
    JANELA_AVISO.exchange(&destino(ALVO_AVISO));
    auto pedido = pedido_x11::criar_janela(c);
    if (!pedido) return std::move(pedido).erro();
    janelas[ALVO_PEDIDO] = std::move(pedido).valor();
    (void)caixa().tirar();  // anything posted before these windows is answered below
    JANELA_PEDIDO.exchange(&destino(ALVO_PEDIDO));
    {
        std::unique_lock<std::mutex> g(PEDIDO_ATUAL.trava);
        const bool ha = PEDIDO_ATUAL.pedido.has_value();
        g.unlock();
        if (ha) caixa().postar(ALVO_PEDIDO, WM_PEDIDO_MOSTRAR);
    }
    {
        std::unique_lock<std::mutex> g(AVISO_ATUAL.trava);
        const bool ha = AVISO_ATUAL.aviso.has_value();
        g.unlock();
        if (ha) caixa().postar(ALVO_AVISO, WM_AVISO_MOSTRAR);
    }

    const int fd_x = ConnectionNumber(c.dpy);
    while (!conexao_caiu) {
        for (const auto& [alvo, m] : caixa().tirar()) janelas[alvo]->mensagem(m);
        while (!conexao_caiu && XPending(c.dpy) > 0) {
            XEvent ev;
            XNextEvent(c.dpy, &ev);
            const bool cookie = ev.type == GenericEvent && XGetEventData(c.dpy, &ev.xcookie);
            for (auto& j : janelas) j->evento(ev);
            if (cookie) XFreeEventData(c.dpy, &ev.xcookie);
        }
        const auto agora = Monotonico::now();
        std::optional<Monotonico::time_point> proximo;
        for (auto& j : janelas) {
            j->timer(agora);
            if (auto t = j->proximo_timer(); t && (!proximo || *t < *proximo)) proximo = t;
        }
        for (auto& j : janelas) j->atualizar();
        if (conexao_caiu) break;
        XFlush(c.dpy);
        if (XPending(c.dpy) > 0) continue;
        int espera = -1;
        if (proximo) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*proximo - Monotonico::now()).count();
            espera = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        }
        pollfd fds[2] = {{fd_x, POLLIN, 0}, {caixa().fd(), POLLIN, 0}};
        const int r = ::poll(fds, 2, espera);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    }
    JANELA_PEDIDO.exchange(nullptr);
    JANELA_AVISO.exchange(nullptr);
    return Erro("a janela do aviso fechou");
}

Vazio rodar_pasta(const std::filesystem::path& pasta, std::shared_ptr<Encerravel> estado) {
    auto arquivos = std::make_shared<const Arquivos>(pasta);
    if (auto r = pedido::vigiar(arquivos); !r) return r;
    return rodar_janela(std::move(estado));
}

}  // namespace zarvo::aviso_x11
