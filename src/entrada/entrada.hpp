// Remote keyboard and mouse input: the records the desktop receives, their translation from
// the RDP library's input events, and the injector that the RDP connection drives.
// Everything here is portable; the X11 backend (entrada_x11) delivers the records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

#include "pessoa.hpp"
#include "tela.hpp"

namespace zarvo::entrada {

// Record flags, with the values the RDP side of the protocol was designed around.
inline constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr uint32_t KEYEVENTF_UNICODE = 0x0004;
inline constexpr uint32_t KEYEVENTF_SCANCODE = 0x0008;
// Our own bit: the scan code came with the E1 prefix (Pause), which X11 must tell apart.
inline constexpr uint32_t TECLA_PREFIXO_E1 = 0x0001'0000;

inline constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr uint32_t MOUSEEVENTF_XDOWN = 0x0080;
inline constexpr uint32_t MOUSEEVENTF_XUP = 0x0100;
inline constexpr uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
inline constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;
inline constexpr uint32_t XBUTTON1 = 1;
inline constexpr uint32_t XBUTTON2 = 2;

inline constexpr uint16_t VK_CAPITAL = 0x14;
inline constexpr uint16_t VK_NUMLOCK = 0x90;
inline constexpr uint16_t VK_SCROLL = 0x91;

// The RDP library's event flags (the same values as <freerdp/input.h>).
inline constexpr uint16_t RDP_KBD_EXTENDED = 0x0100;
inline constexpr uint16_t RDP_KBD_EXTENDED1 = 0x0200;
inline constexpr uint16_t RDP_KBD_DOWN = 0x4000;
inline constexpr uint16_t RDP_KBD_RELEASE = 0x8000;
inline constexpr uint16_t RDP_PTR_HWHEEL = 0x0400;
inline constexpr uint16_t RDP_PTR_WHEEL = 0x0200;
inline constexpr uint16_t RDP_PTR_WHEEL_NEGATIVE = 0x0100;
inline constexpr uint16_t RDP_PTR_WHEEL_ROTATION = 0x01FF;
inline constexpr uint16_t RDP_PTR_MOVE = 0x0800;
inline constexpr uint16_t RDP_PTR_DOWN = 0x8000;
inline constexpr uint16_t RDP_PTR_BUTTON1 = 0x1000;  // left
inline constexpr uint16_t RDP_PTR_BUTTON2 = 0x2000;  // right
inline constexpr uint16_t RDP_PTR_BUTTON3 = 0x4000;  // middle
inline constexpr uint16_t RDP_PTR_XDOWN = 0x8000;
inline constexpr uint16_t RDP_PTR_XBUTTON1 = 0x0001;
inline constexpr uint16_t RDP_PTR_XBUTTON2 = 0x0002;
inline constexpr uint32_t RDP_SYNC_SCROLL_LOCK = 0x01;
inline constexpr uint32_t RDP_SYNC_NUM_LOCK = 0x02;
inline constexpr uint32_t RDP_SYNC_CAPS_LOCK = 0x04;

// A key record: by scan code, by UTF-16 unit (KEYEVENTF_UNICODE) or by key code (vk).
struct Teclado {
    uint16_t scan = 0;
    uint16_t vk = 0;
    uint32_t flags = 0;
    bool operator==(const Teclado&) const = default;
};

// A pointer record: absolute (0..65535) or relative motion, buttons and wheels.
struct Mouse {
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t dados = 0;
    uint32_t flags = 0;
    bool operator==(const Mouse&) const = default;
};

using EventoEntrada = std::variant<Teclado, Mouse>;
using Lote = std::vector<EventoEntrada>;

// Toggle states of the lock keys.
struct EstadoTravas {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    bool operator==(const EstadoTravas&) const = default;
};

// --- Translation of the RDP library's events (pressed means "not released").

Lote de_teclado(uint16_t flags, uint16_t codigo);
Lote de_unicode(uint16_t flags, uint16_t unidade);
// Toggles of Caps, Num and Scroll Lock, in that order, for each lock that differs.
Lote de_sincronizar(uint32_t flags, EstadoTravas local);
// x and y are desktop pixels; the size is the desktop's (width, height).
Lote de_mouse(uint16_t flags, uint16_t x, uint16_t y, std::pair<uint32_t, uint32_t> tamanho);
Lote de_mouse_estendido(uint16_t flags, uint16_t x, uint16_t y,
                        std::pair<uint32_t, uint32_t> tamanho);
// Scroll by (x, y): the vertical record first, each only when its amount is not 0.
Lote de_rolagem(int32_t x, int32_t y);

// The 9-bit signed wheel amount of a pointer event's flags.
int16_t quantia_roda(uint16_t flags);

// A pixel position to the absolute 0..65535 range; 0 for a size below 2.
uint32_t escalar(uint32_t posicao, uint32_t tamanho);
// Back from 0..65535 to the nearest pixel; the exact inverse of escalar.
uint32_t para_pixel(uint32_t absoluto, uint32_t tamanho);
// Where an absolute record's position lands on the screen: its pixel on the served monitor,
// of that size, whose top left corner lies at `origem` (a negative position counts as 0).
std::pair<int32_t, int32_t> ponto_na_tela(int32_t dx, int32_t dy, std::pair<uint32_t, uint32_t> tamanho,
                                          std::pair<uint32_t, uint32_t> origem);
// The same on the monitor the record was scaled to.
std::pair<int32_t, int32_t> ponto_na_tela(const Mouse& m, const tela::MonitorServido& monitor);

// --- Pieces the X11 backend needs.

// The XKB key name (as in the keymap, e.g. "AC01") of an RDP scan code.
std::optional<const char*> nome_xkb(uint16_t scan, bool estendida, bool e1);
// The XKB key name of a lock key's virtual-key code.
std::optional<const char*> nome_xkb_vk(uint16_t vk);

// Joins UTF-16 surrogate pairs delivered one unit per event.
class JuntaSurrogados {
public:
    struct Caractere {
        char32_t ponto;
        bool solto;  // a release
    };
    // The character to press or release now, if any.
    std::optional<Caractere> unidade(uint16_t unidade, bool solta);

private:
    std::optional<uint16_t> alto_;
    std::map<uint16_t, char32_t> baixos_;  // low unit -> the character it completed
};

// Wheel amounts to whole clicks of 120, keeping the remainder; a turn the other way starts afresh.
class Roda {
public:
    // Signed number of clicks to send now.
    int32_t somar(int32_t quantia);
    int32_t resto() const { return resto_; }

private:
    int32_t resto_ = 0;
};

// The keys and buttons a connection holds down, so they can be let go at its end.
class Pressionadas {
public:
    void observar(const Lote& lote);
    // The releases of everything still held, in one batch; clears the record.
    Lote liberacoes();
    // The releases of the buttons alone; the keys stay recorded.
    Lote liberacoes_botoes();
    bool vazio() const { return teclas_.empty() && botoes_.empty(); }

private:
    using Tecla = std::tuple<uint16_t, uint16_t, uint32_t>;  // scan, vk, flags without KEYUP
    std::set<Tecla> teclas_;
    // (down flag, mouseData)
    std::set<std::pair<uint32_t, uint32_t>> botoes_;
};

// Where records go: one call per batch, reaching the desktop together. Absolute moves are
// placed on `monitor`, the served monitor as it was when they were scaled (one read of it per
// event, so a resize in between cannot mix two sizes).
class Saida {
public:
    virtual ~Saida() = default;
    virtual void enviar(const Lote& lote, const tela::MonitorServido& monitor) = 0;
    virtual EstadoTravas estado_travas() = 0;
};

// The input handler of one RDP connection: each operation matches one input callback of the
// library (rdpInput's KeyboardEvent, UnicodeKeyboardEvent, SynchronizeEvent, MouseEvent,
// ExtendedMouseEvent, taking their flags and values unchanged) and sends its records in one
// batch. It remembers what the connection holds down, so one Injetor serves one connection
// (or soltar_pressionadas ends each one). Runs only on its connection's thread, the one
// that makes every FreeRDP call for that peer.
// With `pessoa`, the client's pointer input (moves, buttons, wheels) is dropped while its
// verdict says the person at the PC has the pointer; the buttons the client holds are let
// go then, so the person's own presses count. Keys always go through.
class Injetor {
public:
    explicit Injetor(std::shared_ptr<Saida> saida, std::shared_ptr<const VezDaPessoa> pessoa = nullptr);

    void evento_teclado(uint16_t flags, uint16_t codigo);          // KeyboardEvent
    void evento_unicode(uint16_t flags, uint16_t unidade);         // UnicodeKeyboardEvent
    void evento_sincronizar(uint32_t flags);                       // SynchronizeEvent
    void evento_mouse(uint16_t flags, uint16_t x, uint16_t y);     // MouseEvent
    void evento_mouse_estendido(uint16_t flags, uint16_t x, uint16_t y);  // ExtendedMouseEvent

    // Lets go, in one batch, of every key and button this connection still holds; called
    // at the end of a connection, before the local block is lifted.
    void soltar_pressionadas();

private:
    void enviar(const Lote& lote, const tela::MonitorServido& monitor = {});
    bool ponteiro_da_pessoa();

    std::shared_ptr<Saida> saida_;
    std::shared_ptr<const VezDaPessoa> pessoa_;
    Pressionadas pressionadas_;
    std::optional<bool> pausa_;  // an E1 Ctrl went by (released?): its Num Lock follows
};

}  // namespace zarvo::entrada
