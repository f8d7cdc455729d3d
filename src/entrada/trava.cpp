#include "trava.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "conexao_x11.hpp"
#include "despertador.hpp"
#include "diario.hpp"
#include "eventos_xi2.hpp"
#include "xtest_x11.hpp"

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
constexpr const char* DONO = "trava";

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
    void desfazer(const char* motivo);

    std::unique_ptr<x11::Conexao> conexao_;
    int opcode_ = 0;
    std::vector<int> agarrados_;
    std::map<int, DetectorCtrlAltDel::Papel> papeis_;
    DetectorCtrlAltDel detector_;
    bool desfeito_ = false;
    std::atomic<bool> cortada_{false};  // the connection was cut: only closing is left
    Despertador acordar_;
    std::thread vigia_;
};

bool Bloqueio::agarrar(int id) {
    Display* d = conexao_->d();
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
    Display* d = conexao_->d();
    int n = 0;
    XIDeviceInfo* infos = XIQueryDevice(d, id_ou_todos, &n);
    for (int i = 0; i < n; ++i) {
        const XIDeviceInfo& info = infos[i];
        if (!info.enabled || !x11::e_fisico(d, info)) continue;
        bool ja = false;
        for (int a : agarrados_) ja = ja || a == info.deviceid;
        if (!ja && !agarrar(info.deviceid) && falhou) *falhou = true;
    }
    if (infos) XIFreeDeviceInfo(infos);
}

void Bloqueio::soltar_todos() {
    // A broken connection took the grabs with it.
    if (conexao_->perdida() || cortada_.load()) {
        agarrados_.clear();
        return;
    }
    for (int id : agarrados_) XIUngrabDevice(conexao_->d(), id, CurrentTime);
    agarrados_.clear();
    XSync(conexao_->d(), False);
}

bool Bloqueio::iniciar() {
    auto c = x11::Conexao::abrir({}, DONO);
    if (!c) {
        diario::aviso(ALVO, "bloqueio local impossivel: display nao abre", {{"erro", c.erro().texto()}});
        return false;
    }
    conexao_ = std::move(c).valor();
    Display* d = conexao_->d();
    if (!x11::tem_xi2(d, 0, &opcode_)) {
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
    if (conexao_->perdida()) return false;

    auto despertador = Despertador::criar();
    if (!despertador) {
        soltar_todos();
        return false;
    }
    acordar_ = std::move(despertador).valor();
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
        if (!acordar_.acordar()) {
            // Without its wake-up the watcher would wait for ever: its X connection is cut
            // instead, which ends the watcher, and the server drops the grabs with it.
            cortada_.store(true);
            (void)::shutdown(ConnectionNumber(conexao_->d()), SHUT_RDWR);
        }
        vigia_.join();
    }
    if (conexao_) soltar_todos();
    conexao_.reset();
}

void Bloqueio::desfazer(const char* motivo) {
    soltar_todos();
    desfeito_ = true;
    TRAVADO.store(false);
    diario::info(ALVO, motivo);
}

void Bloqueio::tratar(XGenericEventCookie* c) {
    if (c->evtype == XI_HierarchyChanged) {
        auto* h = static_cast<XIHierarchyEvent*>(c->data);
        for (int i = 0; i < h->num_info && !desfeito_; ++i)
            if (h->info[i].flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached))
                agarrar_fisicos(h->info[i].deviceid, nullptr);
        XFlush(conexao_->d());
        return;
    }
    if (c->evtype != XI_KeyPress && c->evtype != XI_KeyRelease) return;
    auto* e = static_cast<XIDeviceEvent*>(c->data);
    auto it = papeis_.find(e->detail);
    auto papel = it == papeis_.end() ? DetectorCtrlAltDel::Papel::Outra : it->second;
    if (detector_.tecla(e->sourceid, e->detail, papel, c->evtype == XI_KeyPress) && !desfeito_) {
        // As the platform this system came from does, the person at the PC can always take
        // the keyboard and mouse back.
        desfazer("bloqueio local desfeito por Ctrl+Alt+Del");
    }
}

void Bloqueio::vigiar() {
    const auto fim = x11::ler_eventos_xi2(*conexao_, opcode_, acordar_.descritor(),
                                          [this](XGenericEventCookie* c) { tratar(c); });
    if (fim != x11::FimDosEventos::Perdida && fim != x11::FimDosEventos::Desligada) return;
    // The server dropped the grabs with the connection: nothing is blocked any more.
    if (fim == x11::FimDosEventos::Desligada) cortada_.store(true);
    if (!desfeito_) desfazer("bloqueio local desfeito: conexao com o servidor X perdida");
}

// Touched only by travar and soltar, which never run at the same time (see trava.hpp).
std::unique_ptr<Bloqueio> bloqueio;

}  // namespace

bool disponivel_em(const std::string& display) {
    auto c = x11::Conexao::abrir(display, DONO);
    if (!c) return false;
    int opcode = 0;
    return x11::tem_xi2(c.valor()->d(), 0, &opcode);
}

bool disponivel() {
    // Fixed for the process: both answers are kept. Main asks first, before other threads start.
    static std::mutex consulta;
    static std::atomic<int> resposta{0};  // 0 not asked yet, 1 no, 2 yes
    if (const int r = resposta.load(); r != 0) return r == 2;
    std::lock_guard<std::mutex> g(consulta);
    if (const int r = resposta.load(); r != 0) return r == 2;
    const bool ok = disponivel_em({});
    resposta.store(ok ? 2 : 1);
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
