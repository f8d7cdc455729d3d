/*
 * Translates the RDP library's input callbacks into batches of key and pointer records and hands
 * them to a Saida. The free functions turn one event's flags into a Lote. Injetor routes each
 * callback, drops pointer input while VezDaPessoa rules for the person at the PC, and notes in
 * Pressionadas what is held, so soltar_pressionadas can release it. Pixels are scaled to 0..65535
 * by escalar and mapped back by para_pixel. JuntaSurrogados and Roda carry state between events.
 */
#include "entrada.hpp"

#include <algorithm>

#include "trava.hpp"

namespace zarvo::entrada {

// Only the low byte of codigo is kept as the scan code, and any event without RELEASE is a press.
// Example: flags 0x8100 with code 0x1D gives scan 0x1D and flags SCANCODE|EXTENDEDKEY|KEYUP =
// 0x000B.
Lote de_teclado(uint16_t flags, uint16_t codigo) {
    uint32_t f = KEYEVENTF_SCANCODE;
    if (flags & RDP_KBD_EXTENDED) f |= KEYEVENTF_EXTENDEDKEY;
    if (flags & RDP_KBD_EXTENDED1) f |= TECLA_PREFIXO_E1;
    if (flags & RDP_KBD_RELEASE) f |= KEYEVENTF_KEYUP;
    return {Teclado{static_cast<uint16_t>(codigo & 0xFF), 0, f}};
}

Lote de_unicode(uint16_t flags, uint16_t unidade) {
    uint32_t f = KEYEVENTF_UNICODE;
    if (flags & RDP_KBD_RELEASE) f |= KEYEVENTF_KEYUP;
    return {Teclado{unidade, 0, f}};
}

// A lock is flipped by a press and release of its key, but only where the client's wanted state
// differs from the local one. Example: flags 0x04 with local caps off adds two VK_CAPITAL records
// and nothing for Num or Scroll Lock.
Lote de_sincronizar(uint32_t flags, EstadoTravas local) {
    Lote lote;
    auto alternar = [&](bool quer, bool tem, uint16_t vk) {
        if (quer == tem) return;
        lote.push_back(Teclado{0, vk, 0});
        lote.push_back(Teclado{0, vk, KEYEVENTF_KEYUP});
    };
    alternar((flags & RDP_SYNC_CAPS_LOCK) != 0, local.caps, VK_CAPITAL);
    alternar((flags & RDP_SYNC_NUM_LOCK) != 0, local.num, VK_NUMLOCK);
    alternar((flags & RDP_SYNC_SCROLL_LOCK) != 0, local.scroll, VK_SCROLL);
    return lote;
}

// Sign-extends the low 9 bits. Example: flags 0x0388 gives a raw 0x188; bit 0x100 is set, so 0x188
// - 0x200 = -120.
int16_t quantia_roda(uint16_t flags) {
    int32_t bruto = flags & RDP_PTR_WHEEL_ROTATION;
    if (bruto & 0x100) bruto -= 0x200;
    return static_cast<int16_t>(bruto);
}

Lote de_rolagem(int32_t x, int32_t y) {
    Lote lote;
    // A negative amount keeps its two's-complement bits in dados through the cast.
    if (y != 0) lote.push_back(Mouse{0, 0, static_cast<uint32_t>(y), MOUSEEVENTF_WHEEL});
    if (x != 0) lote.push_back(Mouse{0, 0, static_cast<uint32_t>(x), MOUSEEVENTF_HWHEEL});
    return lote;
}

Lote de_mouse(uint16_t flags, uint16_t x, uint16_t y, std::pair<uint32_t, uint32_t> tamanho) {
    // A wheel event returns on its own, and its move and button bits are not read. A vertical
    // wheel always gives one record, even for amount 0, while a horizontal one goes through
    // de_rolagem and gives none for 0.
    if (flags & RDP_PTR_WHEEL) {
        int32_t q = quantia_roda(flags);
        return {Mouse{0, 0, static_cast<uint32_t>(q), MOUSEEVENTF_WHEEL}};
    }
    if (flags & RDP_PTR_HWHEEL) return de_rolagem(quantia_roda(flags), 0);

    Lote lote;
    if (flags & RDP_PTR_MOVE) {
        lote.push_back(Mouse{static_cast<int32_t>(escalar(x, tamanho.first)),
                             static_cast<int32_t>(escalar(y, tamanho.second)), 0,
                             MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE});
    }
    // One DOWN bit covers every button bit in the event; without it, the button bits mean
    // releases.
    bool desce = (flags & RDP_PTR_DOWN) != 0;
    if (flags & RDP_PTR_BUTTON1)
        lote.push_back(Mouse{0, 0, 0, desce ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP});
    if (flags & RDP_PTR_BUTTON2)
        lote.push_back(Mouse{0, 0, 0, desce ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP});
    if (flags & RDP_PTR_BUTTON3)
        lote.push_back(Mouse{0, 0, 0, desce ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP});
    return lote;
}

Lote de_mouse_estendido(uint16_t flags, uint16_t x, uint16_t y,
                        std::pair<uint32_t, uint32_t> tamanho) {
    // Position and size are not used: this event carries only X-button presses and releases.
    uint32_t f = (flags & RDP_PTR_XDOWN) ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP;
    Lote lote;
    if (flags & RDP_PTR_XBUTTON1) lote.push_back(Mouse{0, 0, XBUTTON1, f});
    if (flags & RDP_PTR_XBUTTON2) lote.push_back(Mouse{0, 0, XBUTTON2, f});
    return lote;
}

// Clamps the position to the last pixel, then maps 0..last onto 0..65535, rounding to nearest.
// Example, width 1920: pixel 1919 gives 65535, and pixel 960 gives (960*65535 + 959) / 1919 =
// 32785. The 64-bit math keeps the product from overflowing.
uint32_t escalar(uint32_t posicao, uint32_t tamanho) {
    // A size of 0 or 1 would make ultimo 0, a division by zero below.
    if (tamanho < 2) return 0;
    uint64_t ultimo = tamanho - 1;
    uint64_t m = std::min<uint64_t>(posicao, ultimo);
    return static_cast<uint32_t>((m * 65535u + ultimo / 2) / ultimo);
}

uint32_t para_pixel(uint32_t absoluto, uint32_t tamanho) {
    if (tamanho < 2) return 0;
    uint64_t ultimo = tamanho - 1;
    // Example, width 1920: 32785 gives (2*32785*1919 + 65535) / 131070 = 960, the pixel escalar
    // took it from.
    uint64_t a = std::min<uint32_t>(absoluto, 65535);
    // Rounded to the nearest pixel; each step of escalar is at least one unit wide, so this
    // gives back the very pixel it came from.
    return static_cast<uint32_t>((2 * a * ultimo + 65535) / (2 * 65535));
}

std::pair<int32_t, int32_t> ponto_na_tela(int32_t dx, int32_t dy, std::pair<uint32_t, uint32_t> tamanho,
                                          std::pair<uint32_t, uint32_t> origem) {
    // A negative coordinate counts as 0. The origin is added, and the sum is capped at 32767.
    const auto eixo = [](int32_t absoluto, uint32_t t, uint32_t o) {
        // X coordinates are signed 16-bit: nothing on a screen lies farther out.
        const uint64_t p = uint64_t{o} + para_pixel(static_cast<uint32_t>(std::max(absoluto, 0)), t);
        return static_cast<int32_t>(std::min<uint64_t>(p, 32767));
    };
    return {eixo(dx, tamanho.first, origem.first), eixo(dy, tamanho.second, origem.second)};
}

std::pair<int32_t, int32_t> ponto_na_tela(const Mouse& m, const tela::MonitorServido& monitor) {
    return ponto_na_tela(m.dx, m.dy, {monitor.largura, monitor.altura}, {monitor.x, monitor.y});
}

// A high unit pressed waits for its low unit; D83D then DE00 yields 0x1F600. baixos_ remembers the
// character each low unit completed, so the low unit's release lets go of that same character.
// Releases of high units are ignored.
std::optional<JuntaSurrogados::Caractere> JuntaSurrogados::unidade(uint16_t u, bool solta) {
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (!solta) alto_ = u;
        return std::nullopt;  // a lone high unit means nothing until its low one comes
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
        if (!solta) {
            // A low unit with no waiting high unit is dropped.
            if (!alto_) return std::nullopt;
            char32_t ponto = 0x10000 + ((static_cast<char32_t>(*alto_) - 0xD800) << 10) + (u - 0xDC00);
            alto_.reset();
            baixos_[u] = ponto;
            return Caractere{ponto, false};
        }
        auto it = baixos_.find(u);
        if (it == baixos_.end()) return std::nullopt;
        char32_t ponto = it->second;
        baixos_.erase(it);
        return Caractere{ponto, true};
    }
    // Any plain unit pressed drops a waiting high unit, so it cannot pair with a later low one.
    if (!solta) alto_.reset();
    return Caractere{u, solta};
}

// Example: with resto_ 60, an amount of 90 gives total 150, so 1 click and 30 kept. A following
// -50 clears the 30 first, leaving 0 clicks and resto_ -50, because division truncates toward
// zero.
int32_t Roda::somar(int32_t quantia) {
    // Far more than any wheel turns in one event; keeps a hostile amount from flooding clicks.
    constexpr int64_t limite = 64 * 120;
    if ((quantia > 0 && resto_ < 0) || (quantia < 0 && resto_ > 0)) resto_ = 0;
    int64_t total = std::clamp<int64_t>(int64_t{resto_} + quantia, -limite, limite);
    int64_t cliques = total / 120;
    resto_ = static_cast<int32_t>(total - cliques * 120);
    return static_cast<int32_t>(cliques);
}

void Pressionadas::observar(const Lote& lote) {
    for (const auto& e : lote) {
        if (auto* t = std::get_if<Teclado>(&e)) {
            // KEYUP is masked out so a press and its release name the same key.
            Tecla chave{t->scan, t->vk, t->flags & ~KEYEVENTF_KEYUP};
            if (t->flags & KEYEVENTF_KEYUP)
                teclas_.erase(chave);
            else
                teclas_.insert(chave);
            continue;
        }
        const auto& m = std::get<Mouse>(e);
        static constexpr uint32_t descidas[] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTDOWN,
                                                MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_XDOWN};
        // Each up flag is its down flag shifted left once (LEFTDOWN 0x2 to LEFTUP 0x4, XDOWN 0x80
        // to XUP 0x100). Only X buttons keep dados, so XBUTTON1 and XBUTTON2 are held apart.
        for (uint32_t d : descidas) {
            uint32_t dados = d == MOUSEEVENTF_XDOWN ? m.dados : 0;
            if (m.flags & d) botoes_.insert({d, dados});
            if (m.flags & (d << 1)) botoes_.erase({d, dados});
        }
    }
}

Lote Pressionadas::liberacoes_botoes() {
    Lote lote;
    // Shifting the stored down flag gives the matching up flag.
    for (const auto& [desce, dados] : botoes_) lote.push_back(Mouse{0, 0, dados, desce << 1});
    botoes_.clear();
    return lote;
}

Lote Pressionadas::liberacoes() {
    Lote lote;
    for (const auto& [scan, vk, flags] : teclas_)
        lote.push_back(Teclado{scan, vk, flags | KEYEVENTF_KEYUP});
    teclas_.clear();
    for (auto& botao : liberacoes_botoes()) lote.push_back(std::move(botao));
    return lote;
}

Injetor::Injetor(std::shared_ptr<Saida> saida, std::shared_ptr<const VezDaPessoa> pessoa)
    : saida_(std::move(saida)), pessoa_(std::move(pessoa)) {}

// What is held is noted only for batches that actually go out; an empty batch or a missing saida
// changes nothing.
void Injetor::enviar(const Lote& lote, const tela::MonitorServido& monitor) {
    if (lote.empty() || !saida_) return;
    pressionadas_.observar(lote);
    saida_->enviar(lote, monitor);
}

bool Injetor::ponteiro_da_pessoa() {
    // True means the client's pointer input is to be dropped. The verdict is asked with the
    // current time and the global lock flag.
    if (!pessoa_ || !pessoa_->descartar(Relogio::now(), trava::TRAVADO.load())) return false;
    // A button the client holds would swallow the person's press of the same button.
    if (saida_) {
        Lote soltos = pressionadas_.liberacoes_botoes();
        // Button releases carry no position, so no monitor is passed.
        if (!soltos.empty()) saida_->enviar(soltos, {});
    }
    return true;
}

// pausa_ records whether the last E1 Ctrl was a release. The next plain 0x45 with the same release
// state is swallowed: E1 Ctrl down then Num Lock down sends only the first. Any other key clears
// the wait.
void Injetor::evento_teclado(uint16_t flags, uint16_t codigo) {
    bool solta = (flags & RDP_KBD_RELEASE) != 0;
    uint16_t scan = codigo & 0xFF;
    // Pause comes as E1 Ctrl followed by a plain Num Lock; that Num Lock is part of Pause.
    if (!(flags & (RDP_KBD_EXTENDED | RDP_KBD_EXTENDED1)) && scan == 0x45 && pausa_ == solta) {
        pausa_.reset();
        return;
    }
    pausa_.reset();
    if ((flags & RDP_KBD_EXTENDED1) && scan == 0x1D) pausa_ = solta;
    enviar(de_teclado(flags, codigo));
}

void Injetor::evento_unicode(uint16_t flags, uint16_t unidade) { enviar(de_unicode(flags, unidade)); }

void Injetor::evento_sincronizar(uint32_t flags) {
    if (!saida_) return;
    // The local lock states come from the output itself, so the toggles compare against what the
    // desktop has now.
    enviar(de_sincronizar(flags, saida_->estado_travas()));
}

void Injetor::evento_mouse(uint16_t flags, uint16_t x, uint16_t y) {
    if (ponteiro_da_pessoa()) return;
    // One read of the served monitor, for the scaling here and the pixel at the desktop.
    const tela::MonitorServido m = tela::monitor_tela();
    enviar(de_mouse(flags, x, y, {m.largura, m.altura}), m);
}

void Injetor::evento_mouse_estendido(uint16_t flags, uint16_t x, uint16_t y) {
    if (ponteiro_da_pessoa()) return;
    const tela::MonitorServido m = tela::monitor_tela();
    enviar(de_mouse_estendido(flags, x, y, {m.largura, m.altura}), m);
}

void Injetor::soltar_pressionadas() {
    if (!saida_) return;
    // liberacoes has already cleared the record, so the batch goes straight to saida_ instead of
    // through enviar.
    Lote lote = pressionadas_.liberacoes();
    if (!lote.empty()) saida_->enviar(lote, {});
}

}  // namespace zarvo::entrada
