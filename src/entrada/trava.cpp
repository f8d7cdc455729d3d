#include "trava.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arquivo.hpp"
#include "diario.hpp"

namespace zarvo::trava {

std::atomic<bool> TRAVADO{false};

bool DetectorCtrlAltDel::tecla(int dispositivo, int codigo, Papel papel, bool desce) {
    std::set<std::pair<int, int>>* conjunto = papel == Papel::Ctrl  ? &ctrl_
                                              : papel == Papel::Alt ? &alt_
                                              : papel == Papel::Del ? &del_
                                                                    : nullptr;
    if (!conjunto) return false;
    if (!desce) {
        conjunto->erase({dispositivo, codigo});
        return false;
    }
    conjunto->insert({dispositivo, codigo});
    return !ctrl_.empty() && !alt_.empty() && !del_.empty();
}

namespace {

constexpr const char* ALVO = "zarvo_agente::trava";

struct FechaDisplay {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, FechaDisplay>;

bool tem_xi2(Display* d, int* opcode) {
    int evento, erro;
    if (!XQueryExtension(d, "XInputExtension", opcode, &evento, &erro)) return false;
    int maior = 2, menor = 0;
    return XIQueryVersion(d, &maior, &menor) == Success && maior >= 2;
}

// The devices XTest injects through carry this property; never block them.
bool e_xtest(Display* d, const XIDeviceInfo& info) {
    if (std::strstr(info.name, "XTEST")) return true;
    Atom prop = XInternAtom(d, "XTEST Device", True);
    if (prop == None) return false;
    int n = 0;
    Atom* props = XIListProperties(d, info.deviceid, &n);
    bool achou = false;
    for (int i = 0; i < n; ++i)
        if (props[i] == prop) achou = true;
    if (props) XFree(props);
    return achou;
}

// One block: its own connection, the grabbed devices and the watcher that lifts the block on
// Ctrl+Alt+Del and grabs devices plugged in meanwhile. While the watcher runs only it uses
// the connection.
class Bloqueio {
public:
    ~Bloqueio() { parar(); }

    bool iniciar();
    void parar();

private:
    bool agarrar(int id);
    void agarrar_fisicos(int id_ou_todos, bool* falhou);
    void soltar_todos();
    void vigiar();
    void tratar(XGenericEventCookie* c);

    DisplayPtr dpy_;
    int opcode_ = 0;
    std::vector<int> agarrados_;
    std::map<int, DetectorCtrlAltDel::Papel> papeis_;
    DetectorCtrlAltDel detector_;
    bool desfeito_ = false;
    arquivo::Descritor acordar_le_, acordar_escreve_;
    std::thread vigia_;
};

bool Bloqueio::agarrar(int id) {
    Display* d = dpy_.get();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XISetMask(bits, XI_Motion);
    XIEventMask mask{id, static_cast<int>(sizeof bits), bits};
    Status s = XIGrabDevice(d, id, DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                            XIGrabModeAsync, False, &mask);
    if (s != Success) {
        diario::aviso(ALVO, "dispositivo nao bloqueado",
                      {{"dispositivo", std::to_string(id)}, {"estado", std::to_string(s)}});
        return false;
    }
    agarrados_.push_back(id);
    return true;
}

void Bloqueio::agarrar_fisicos(int id_ou_todos, bool* falhou) {
    Display* d = dpy_.get();
    int n = 0;
    XIDeviceInfo* infos = XIQueryDevice(d, id_ou_todos, &n);
    for (int i = 0; i < n; ++i) {
        const XIDeviceInfo& info = infos[i];
        if (info.use != XISlaveKeyboard && info.use != XISlavePointer) continue;
        if (!info.enabled || e_xtest(d, info)) continue;
        bool ja = false;
        for (int a : agarrados_) ja = ja || a == info.deviceid;
        if (!ja && !agarrar(info.deviceid) && falhou) *falhou = true;
    }
    if (infos) XIFreeDeviceInfo(infos);
}

void Bloqueio::soltar_todos() {
    for (int id : agarrados_) XIUngrabDevice(dpy_.get(), id, CurrentTime);
    agarrados_.clear();
    XSync(dpy_.get(), False);
}

bool Bloqueio::iniciar() {
    dpy_.reset(XOpenDisplay(nullptr));
    if (!dpy_) {
        diario::aviso(ALVO, "bloqueio local impossivel: display nao abre");
        return false;
    }
    Display* d = dpy_.get();
    if (!tem_xi2(d, &opcode_)) {
        diario::aviso(ALVO, "bloqueio local impossivel: sem XInput 2");
        return false;
    }

    // Keys that make up Ctrl+Alt+Del, by their names in the keymap.
    if (XkbDescPtr k = XkbGetMap(d, 0, XkbUseCoreKbd)) {
        if (XkbGetNames(d, XkbKeyNamesMask, k) == Success && k->names && k->names->keys) {
            using P = DetectorCtrlAltDel::Papel;
            const std::map<std::string, P> nomes = {{"LCTL", P::Ctrl}, {"RCTL", P::Ctrl},
                                                    {"LALT", P::Alt},  {"RALT", P::Alt},
                                                    {"DELE", P::Del},  {"KPDL", P::Del}};
            for (int c = k->min_key_code; c <= k->max_key_code; ++c) {
                const char* n = k->names->keys[c].name;
                auto it = nomes.find(std::string(n, strnlen(n, XkbKeyNameLength)));
                if (it != nomes.end()) papeis_[c] = it->second;
            }
        }
        XkbFreeKeyboard(k, 0, True);
    }

    // Devices plugged in during the block are blocked too.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);

    bool falhou = false;
    agarrar_fisicos(XIAllDevices, &falhou);
    if (falhou) {
        soltar_todos();
        return false;
    }
    XSync(d, False);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        soltar_todos();
        return false;
    }
    acordar_le_ = arquivo::Descritor(fds[0]);
    acordar_escreve_ = arquivo::Descritor(fds[1]);
    // Set before the watcher starts, which may clear it on Ctrl+Alt+Del.
    TRAVADO.store(true);
    try {
        vigia_ = std::thread([this] { vigiar(); });
    } catch (const std::system_error&) {
        TRAVADO.store(false);
        soltar_todos();
        return false;
    }
    return true;
}

void Bloqueio::parar() {
    if (vigia_.joinable()) {
        char c = 1;
        if (write(acordar_escreve_.get(), &c, 1) < 0) {
            // The watcher then ends with the connection below; nothing more to do.
        }
        vigia_.join();
    }
    if (dpy_) soltar_todos();
    dpy_.reset();
}

void Bloqueio::tratar(XGenericEventCookie* c) {
    if (c->evtype == XI_HierarchyChanged) {
        auto* h = static_cast<XIHierarchyEvent*>(c->data);
        for (int i = 0; i < h->num_info && !desfeito_; ++i)
            if (h->info[i].flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached))
                agarrar_fisicos(h->info[i].deviceid, nullptr);
        XFlush(dpy_.get());
        return;
    }
    if (c->evtype != XI_KeyPress && c->evtype != XI_KeyRelease) return;
    auto* e = static_cast<XIDeviceEvent*>(c->data);
    auto it = papeis_.find(e->detail);
    auto papel = it == papeis_.end() ? DetectorCtrlAltDel::Papel::Outra : it->second;
    if (detector_.tecla(e->sourceid, e->detail, papel, c->evtype == XI_KeyPress) && !desfeito_) {
        // As the platform this system came from does, the person at the PC can always take
        // the keyboard and mouse back.
        soltar_todos();
        desfeito_ = true;
        TRAVADO.store(false);
        diario::info(ALVO, "bloqueio local desfeito por Ctrl+Alt+Del");
    }
}

void Bloqueio::vigiar() {
    Display* d = dpy_.get();
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            XGenericEventCookie* c = &ev.xcookie;
            if (c->type == GenericEvent && c->extension == opcode_ && XGetEventData(d, c)) {
                tratar(c);
                XFreeEventData(d, c);
            }
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {acordar_le_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
}

// Touched only by the thread that calls travar and soltar.
std::unique_ptr<Bloqueio> bloqueio;

}  // namespace

bool disponivel() {
    // Called from other threads while the windows' thread uses Xlib: asked through a plain XCB
    // connection of its own, which shares no Xlib state. The version is checked when blocking.
    static std::atomic<bool> visto{false};
    if (visto.load()) return true;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool ok = false;
    if (c && !xcb_connection_has_error(c)) {
        const char nome[] = "XInputExtension";
        auto cookie = xcb_query_extension(c, sizeof nome - 1, nome);
        if (xcb_query_extension_reply_t* r = xcb_query_extension_reply(c, cookie, nullptr)) {
            ok = r->present != 0;
            std::free(r);
        }
    }
    if (c) xcb_disconnect(c);
    if (ok) visto.store(true);
    return ok;
}

ResultadoTrava travar(bool mouse, bool teclado) {
    if (!mouse && !teclado) return ResultadoTrava::NaoPedida;
    if (TRAVADO.load()) return ResultadoTrava::Travada;
    bloqueio.reset();  // one lifted by Ctrl+Alt+Del and not yet released
    auto b = std::make_unique<Bloqueio>();
    if (!b->iniciar()) return ResultadoTrava::Falhou;
    bloqueio = std::move(b);
    return ResultadoTrava::Travada;
}

void soltar() {
    TRAVADO.exchange(false);
    bloqueio.reset();
}

}  // namespace zarvo::trava
