/*
 * Xlib side of the popups: reads the scale and the work area, follows screen and monitor changes,
 * turns pointer events into Entrada, creates shaped override-redirect windows and paints them
 * through a pixmap. acompanhar_monitor has to run before observar can see any change. Each
 * ler_area that finds a different rectangle bumps mudancas_area, which windows compare with the
 * count they last saw to place themselves again. traduzir reads XInput2 cookies when xi_opcode is
 * set and core events otherwise, matching the input criar_popup selected.
 */
#include "popup_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "monitor_x11.hpp"

namespace zarvo::popup_x11 {

float escala_do_display(Display* dpy) {
    const char* recursos = XResourceManagerString(dpy);
    if (!recursos) return 1.0f;
    // Xrm needs XrmInitialize before its database calls; the string is the resource text the
    // display connection already holds.
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(recursos);
    if (!db) return 1.0f;
    float s = 1.0f;
    char* tipo = nullptr;
    XrmValue valor{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &tipo, &valor) && valor.addr) {
        char* fim = nullptr;
        const double dpi = std::strtod(valor.addr, &fim);
        // A parsed, finite, positive number is required: Xft.dpi 144 gives 1.5, and a missing or
        // unparsable value leaves 1.
        if (fim != valor.addr && std::isfinite(dpi) && dpi > 0) s = static_cast<float>(dpi / 96.0);
    }
    XrmDestroyDatabase(db);
    return s;
}

Ret Contexto::area_de_trabalho() const { return area_no_monitor(false); }

Ret Contexto::area_no_monitor(bool sondar) const {
    std::vector<long> workarea;
    // Before acompanhar_monitor the atom is only looked up, not created, so a server that never
    // had it yields None and the bare monitor.
    const Atom atomo = net_workarea != None ? net_workarea : XInternAtom(dpy, "_NET_WORKAREA", True);
    if (atomo != None) {
        Atom tipo;
        int formato;
        unsigned long n = 0, resto = 0;
        unsigned char* dados = nullptr;
        // Four 32-bit items from offset 0: the first entry's x, y, width and height.
        if (XGetWindowProperty(dpy, raiz, atomo, 0, 4, False, XA_CARDINAL, &tipo, &formato, &n, &resto, &dados) ==
                Success &&
            dados) {
            if (formato == 32) {
                // Xlib returns format-32 data as an array of long, whatever the size of long.
                const long* v = reinterpret_cast<const long*>(dados);
                workarea.assign(v, v + n);
            }
            XFree(dados);
        }
    }
    const x11::Area m = x11::monitor_principal(dpy, sondar);
    return ::zarvo::area_de_trabalho(workarea, Ret{m.x, m.y, m.x + m.largura, m.y + m.altura});
}

const Ret& Contexto::ler_area(bool sondar) {
    const Ret nova = area_no_monitor(sondar);
    // Only a real change counts, so repeated events with the same area do not move windows.
    if (nova != area) {
        area = nova;
        ++mudancas_area;
    }
    return area;
}

void Contexto::acompanhar_monitor() {
    int erro = 0;
    // randr_evento receives RandR's event base; -1 makes observar skip the RandR codes.
    if (XRRQueryExtension(dpy, &randr_evento, &erro))
        XRRSelectInput(dpy, raiz, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        randr_evento = -1;
    // A monitor defined or dropped by a client tells only through the root's ConfigureNotify.
    // A window manager publishes the work area for a new screen a moment after the change,
    // through the root's property: its PropertyNotify places the windows again.
    net_workarea = XInternAtom(dpy, "_NET_WORKAREA", False);
    XWindowAttributes atributos{};
    // XSelectInput replaces this connection's mask on the root, so the mask already selected is
    // read and extended rather than lost.
    const long mascara = XGetWindowAttributes(dpy, raiz, &atributos) ? atributos.your_event_mask : 0;
    XSelectInput(dpy, raiz, mascara | StructureNotifyMask | PropertyChangeMask);
    // The starting value is stored without counting a change.
    area = area_de_trabalho();
}

void Contexto::observar(XEvent& ev) {
    if (ev.type == PropertyNotify) {
        if (ev.xproperty.window == raiz && net_workarea != None && ev.xproperty.atom == net_workarea) ler_area();
        return;
    }
    const bool randr =
        randr_evento >= 0 && (ev.type == randr_evento + RRScreenChangeNotify || ev.type == randr_evento + RRNotify);
    if (!randr && !(ev.type == ConfigureNotify && ev.xconfigure.window == raiz)) return;
    // Lets Xlib update its cached screen size from the RandR or ConfigureNotify event.
    XRRUpdateConfiguration(&ev);
    // The monitor can follow its CRTC a moment after the screen: every change is looked at.
    ler_area(true);
}

std::optional<Entrada> traduzir(const Contexto& c, XEvent& ev, Window janela) {
    Entrada e;
    // XInput2 events arrive as GenericEvent cookies of the XI opcode; with xi_opcode at -1 this
    // never matches.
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
        // For press and release the detail is the button number: only button 1 passes.
        if ((e.tipo == Entrada::Tipo::Apertar || e.tipo == Entrada::Tipo::Soltar) && d->detail != 1) return std::nullopt;
        if (e.tipo == Entrada::Tipo::Sair) {
            // An XI_Leave carries an XIEnterEvent, read from the same cookie data.
            const auto* s = static_cast<const XIEnterEvent*>(ev.xcookie.data);
            // The implicit grab of a press sends leaves of its own; only real ones count.
            if (s->mode != XINotifyNormal) return std::nullopt;
        }
        // XI2 coordinates are fractional; floor turns -0.5 into -1 instead of truncating it to 0.
        e.x = static_cast<int>(std::floor(d->event_x));
        e.y = static_cast<int>(std::floor(d->event_y));
        e.x_raiz = static_cast<int>(std::floor(d->root_x));
        e.y_raiz = static_cast<int>(std::floor(d->root_y));
        // Only XI2 names the source device, so core events leave xtest_conhecido false.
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
            // Core leaves made by grabs are dropped as well; the crossing's coordinates are not
            // copied.
            if (ev.xcrossing.window != janela || ev.xcrossing.mode != NotifyNormal) return std::nullopt;
            e.tipo = Entrada::Tipo::Sair;
            return e;
        default: return std::nullopt;
    }
}

Popup::~Popup() {
    // With the connection lost the display takes no requests, so the window is left alone.
    if (conexao_.perdida()) return;
    if (janela_) XDestroyWindow(conexao_.d(), janela_);
}

Resultado<std::unique_ptr<Popup>> criar_popup(Contexto& c, int w, int h, int canto, const char* titulo,
                                              const char* classe) {
    XSetWindowAttributes a{};
    // Override-redirect keeps the window manager from placing or decorating the window, so its
    // position is set here.
    a.override_redirect = True;
    // No background pixmap: the server does not clear the window before the painted pixmap is
    // copied over it.
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.colormap = c.mapa;
    a.cursor = c.seta;
    a.event_mask = ExposureMask | StructureNotifyMask;
    // Core pointer masks only without XInput2; otherwise the XI selection below supplies the same
    // events once.
    if (c.xi_opcode < 0) a.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
    // At least 1 each way, since X refuses a zero width or height.
    const Window j = XCreateWindow(c.dpy, c.raiz, 0, 0, static_cast<unsigned>(std::max(1, w)),
                                   static_cast<unsigned>(std::max(1, h)), 0, c.profundidade, InputOutput, c.visual,
                                   CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap | CWCursor | CWEventMask,
                                   &a);
    if (!j) return Erro(std::string("XCreateWindow falhou: ") + classe);
    // From here the Popup owns the window and destroys it.
    auto p = std::make_unique<Popup>(*c.conexao, j);

    XStoreName(c.dpy, j, titulo);
    const Atom utf8 = XInternAtom(c.dpy, "UTF8_STRING", False);
    XChangeProperty(c.dpy, j, XInternAtom(c.dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(titulo), static_cast<int>(std::strlen(titulo)));
    std::string nome = "zarvo-agente", cls = classe;
    // XClassHint takes non-const char*, so the names are copied into strings that last past the
    // call.
    XClassHint dica{nome.data(), cls.data()};
    XSetClassHint(c.dpy, j, &dica);

    if (c.xi_opcode >= 0) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
        XISetMask(bits, XI_Motion);
        XISetMask(bits, XI_Leave);
        // All master devices are selected; sourceid still names the slave device for the XTest
        // check in traduzir.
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
        // forma_arredondada yields bands ordered by y, one strip per band, which is the ordering
        // YXBanded declares to the server.
        XShapeCombineRectangles(c.dpy, j, ShapeBounding, 0, 0, tiras.data(), static_cast<int>(tiras.size()), ShapeSet,
                                YXBanded);
    }
    return p;
}

void pintar(Contexto& c, const Popup& p, int w, int h, const std::function<void(cairo_t*)>& desenhar) {
    // An empty size paints nothing; a failed pixmap likewise skips the frame.
    if (w <= 0 || h <= 0) return;
    const Pixmap pm = XCreatePixmap(c.dpy, p.janela(), static_cast<unsigned>(w), static_cast<unsigned>(h),
                                    static_cast<unsigned>(c.profundidade));
    if (!pm) return;
    cairo_surface_t* sup = cairo_xlib_surface_create(c.dpy, pm, c.visual, w, h);
    if (cairo_surface_status(sup) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(sup);
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) desenhar(cr);
        cairo_destroy(cr);
        // The flush pushes cairo's pending drawing into the pixmap before X copies it to the
        // window.
        cairo_surface_flush(sup);
        // The screen's own GC: the window has its depth, and it goes with the display.
        XCopyArea(c.dpy, pm, p.janela(), DefaultGC(c.dpy, c.tela), 0, 0, static_cast<unsigned>(w),
                  static_cast<unsigned>(h), 0, 0);
    }
    cairo_surface_destroy(sup);
    XFreePixmap(c.dpy, pm);
}

}  // namespace zarvo::popup_x11
