// RDP scan codes (set 1, with the E0 and E1 prefixes) to the XKB key names of the keymap.
// Names, not key codes, so the server's own keycodes and layout decide the rest.
#include <array>

#include "entrada.hpp"

namespace zarvo::entrada {

namespace {

struct Nome {
    uint8_t scan;
    const char* nome;
};

constexpr Nome simples[] = {
    {0x01, "ESC"},  {0x02, "AE01"}, {0x03, "AE02"}, {0x04, "AE03"}, {0x05, "AE04"},
    {0x06, "AE05"}, {0x07, "AE06"}, {0x08, "AE07"}, {0x09, "AE08"}, {0x0A, "AE09"},
    {0x0B, "AE10"}, {0x0C, "AE11"}, {0x0D, "AE12"}, {0x0E, "BKSP"}, {0x0F, "TAB"},
    {0x10, "AD01"}, {0x11, "AD02"}, {0x12, "AD03"}, {0x13, "AD04"}, {0x14, "AD05"},
    {0x15, "AD06"}, {0x16, "AD07"}, {0x17, "AD08"}, {0x18, "AD09"}, {0x19, "AD10"},
    {0x1A, "AD11"}, {0x1B, "AD12"}, {0x1C, "RTRN"}, {0x1D, "LCTL"}, {0x1E, "AC01"},
    {0x1F, "AC02"}, {0x20, "AC03"}, {0x21, "AC04"}, {0x22, "AC05"}, {0x23, "AC06"},
    {0x24, "AC07"}, {0x25, "AC08"}, {0x26, "AC09"}, {0x27, "AC10"}, {0x28, "AC11"},
    {0x29, "TLDE"}, {0x2A, "LFSH"}, {0x2B, "BKSL"}, {0x2C, "AB01"}, {0x2D, "AB02"},
    {0x2E, "AB03"}, {0x2F, "AB04"}, {0x30, "AB05"}, {0x31, "AB06"}, {0x32, "AB07"},
    {0x33, "AB08"}, {0x34, "AB09"}, {0x35, "AB10"}, {0x36, "RTSH"}, {0x37, "KPMU"},
    {0x38, "LALT"}, {0x39, "SPCE"}, {0x3A, "CAPS"}, {0x3B, "FK01"}, {0x3C, "FK02"},
    {0x3D, "FK03"}, {0x3E, "FK04"}, {0x3F, "FK05"}, {0x40, "FK06"}, {0x41, "FK07"},
    {0x42, "FK08"}, {0x43, "FK09"}, {0x44, "FK10"}, {0x45, "NMLK"}, {0x46, "SCLK"},
    {0x47, "KP7"},  {0x48, "KP8"},  {0x49, "KP9"},  {0x4A, "KPSU"}, {0x4B, "KP4"},
    {0x4C, "KP5"},  {0x4D, "KP6"},  {0x4E, "KPAD"}, {0x4F, "KP1"},  {0x50, "KP2"},
    {0x51, "KP3"},  {0x52, "KP0"},  {0x53, "KPDL"}, {0x54, "PRSC"}, {0x56, "LSGT"},
    {0x57, "FK11"}, {0x58, "FK12"}, {0x59, "KPEQ"}, {0x64, "FK13"}, {0x65, "FK14"},
    {0x66, "FK15"}, {0x67, "FK16"}, {0x68, "FK17"}, {0x69, "FK18"}, {0x6A, "FK19"},
    {0x6B, "FK20"}, {0x6C, "FK21"}, {0x6D, "FK22"}, {0x6E, "FK23"}, {0x70, "HKTG"},
    {0x73, "AB11"}, {0x76, "FK24"}, {0x79, "HENK"}, {0x7B, "MUHE"}, {0x7D, "AE13"},
    {0x7E, "I129"},  // keypad comma of the Brazilian keyboard
};

constexpr Nome estendidos[] = {
    {0x10, "I173"},  // previous track
    {0x19, "I171"},  // next track
    {0x1C, "KPEN"}, {0x1D, "RCTL"},
    {0x20, "MUTE"},
    {0x21, "I148"},  // calculator
    {0x22, "I172"},  // play / pause
    {0x24, "I174"},  // stop
    {0x2E, "VOL-"}, {0x30, "VOL+"},
    {0x32, "I180"},  // home page
    {0x35, "KPDV"}, {0x37, "PRSC"}, {0x38, "RALT"},
    {0x46, "PAUS"},  // Ctrl+Break
    {0x47, "HOME"}, {0x48, "UP"},   {0x49, "PGUP"}, {0x4B, "LEFT"}, {0x4D, "RGHT"},
    {0x4F, "END"},  {0x50, "DOWN"}, {0x51, "PGDN"}, {0x52, "INS"},  {0x53, "DELE"},
    {0x5B, "LWIN"}, {0x5C, "RWIN"}, {0x5D, "COMP"}, {0x5E, "POWR"},
    {0x5F, "I150"},  // sleep
    {0x63, "I151"},  // wake
    {0x65, "I225"},  // search
    {0x67, "I181"},  // refresh
    {0x69, "I167"},  // forward
    {0x6A, "I166"},  // back
    {0x6C, "I163"},  // mail
};

template <std::size_t N>
constexpr std::array<const char*, 256> tabela(const Nome (&nomes)[N]) {
    std::array<const char*, 256> t{};
    for (const auto& n : nomes) t[n.scan] = n.nome;
    return t;
}

constexpr auto tabela_simples = tabela(simples);
constexpr auto tabela_estendidos = tabela(estendidos);

}  // namespace

std::optional<const char*> nome_xkb(uint16_t scan, bool estendida, bool e1) {
    if (scan > 0xFF) return std::nullopt;
    if (e1) {
        // Pause: E1 with Ctrl (what clients send) or, from some, E1 with Num Lock.
        if (scan == 0x1D || scan == 0x45) return "PAUS";
        return std::nullopt;
    }
    const char* n = estendida ? tabela_estendidos[scan] : tabela_simples[scan];
    if (!n) return std::nullopt;
    return n;
}

std::optional<const char*> nome_xkb_vk(uint16_t vk) {
    switch (vk) {
        case VK_CAPITAL: return "CAPS";
        case VK_NUMLOCK: return "NMLK";
        case VK_SCROLL: return "SCLK";
        default: return std::nullopt;
    }
}

}  // namespace zarvo::entrada
