/*
 * Tests for translating RDP input events into desktop input records and for the Injetor that sends
 * them. The pure functions come first: key flags to scan-code records, lock synchronisation,
 * buttons, wheels and moves, and scaling between pixels and the 0–65535 absolute range. XKB key
 * names, surrogate joining and wheel accumulation are covered too. Two recording Saida doubles
 * then show what the Injetor sends per event and what it releases at the end. They also show that
 * each absolute move is placed on the monitor it was scaled against. Several tests write the
 * shared screen cache in tela, and some put it back at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "entrada.hpp"
#include "tela.hpp"

using namespace zarvo::entrada;

namespace {

// Builders in field order: scan, virtual key and flags for keys; dx, dy, data and flags for the
// mouse.
Teclado tecla(uint16_t scan, uint16_t vk, uint32_t flags) { return Teclado{scan, vk, flags}; }
Mouse mouse(int32_t dx, int32_t dy, uint32_t dados, uint32_t flags) { return Mouse{dx, dy, dados, flags}; }

struct CasoTeclado {
    uint16_t flags;
    uint16_t codigo;
    Teclado esperado;
};

}  // namespace

// The flags are the Windows KEYEVENTF bits: 0x08 scan code, 0x02 key up and 0x01 extended, so an
// extended release is 0x0B. The E1 prefix has its own bit. Unicode input uses 0x04 with the code
// unit in the scan field, so € is 0x20AC with 0x06 on release.
TEST(EntradaTraducao, TeclasPorCodigoDeVarredura) {
    const CasoTeclado casos[] = {
        {RDP_KBD_DOWN, 0x1E, tecla(0x1E, 0, 0x08)},
        {0, 0x1E, tecla(0x1E, 0, 0x08)},  // a press without the DOWN bit (slow path)
        {RDP_KBD_RELEASE, 0x1E, tecla(0x1E, 0, 0x0A)},
        {RDP_KBD_DOWN | RDP_KBD_EXTENDED, 0x48, tecla(0x48, 0, 0x09)},
        {RDP_KBD_RELEASE | RDP_KBD_EXTENDED, 0x48, tecla(0x48, 0, 0x0B)},
        {RDP_KBD_EXTENDED1, 0x1D, tecla(0x1D, 0, 0x08 | TECLA_PREFIXO_E1)},
        {RDP_KBD_RELEASE | RDP_KBD_EXTENDED1, 0x1D, tecla(0x1D, 0, 0x0A | TECLA_PREFIXO_E1)},
    };
    for (const auto& c : casos) {
        Lote l = de_teclado(c.flags, c.codigo);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(std::get<Teclado>(l[0]), c.esperado) << std::hex << c.flags << " " << c.codigo;
    }
    EXPECT_EQ(std::get<Teclado>(de_unicode(0, 0x00E9)[0]), tecla(0xE9, 0, 0x04));
    EXPECT_EQ(std::get<Teclado>(de_unicode(RDP_KBD_RELEASE, 0x20AC)[0]), tecla(0x20AC, 0, 0x06));
}

// Only locks whose wanted state differs from the local one are toggled. Each is toggled by a press
// and release of its virtual key, in the order Caps, Num, Scroll. Unknown flag bits such as Kana
// Lock are ignored.
TEST(EntradaTraducao, SincronizarAlternaSoOQueDifere) {
    struct Caso {
        uint32_t flags;
        EstadoTravas local;
        std::vector<uint16_t> vks;  // each a press then a release
    } casos[] = {
        {0, {}, {}},
        {RDP_SYNC_CAPS_LOCK | RDP_SYNC_NUM_LOCK | RDP_SYNC_SCROLL_LOCK, {true, true, true}, {}},
        {RDP_SYNC_NUM_LOCK, {}, {VK_NUMLOCK}},
        {RDP_SYNC_CAPS_LOCK | RDP_SYNC_NUM_LOCK | RDP_SYNC_SCROLL_LOCK, {},
         {VK_CAPITAL, VK_NUMLOCK, VK_SCROLL}},
        {0, {true, false, true}, {VK_CAPITAL, VK_SCROLL}},
        {0x08, {}, {}},  // Kana Lock is ignored
    };
    for (const auto& c : casos) {
        // Each listed virtual key becomes a press with flags 0 followed by a KEYEVENTF_KEYUP
        // release.
        Lote esperado;
        for (uint16_t vk : c.vks) {
            esperado.push_back(tecla(0, vk, 0));
            esperado.push_back(tecla(0, vk, KEYEVENTF_KEYUP));
        }
        EXPECT_EQ(de_sincronizar(c.flags, c.local), esperado) << c.flags;
    }
}

// On 1920x1080, pixel (960, 540) scales to about 960*65535/1919 = 32784.6, giving 32785, and to
// 32798 for y. A move gives one record with 0x8001 (MOVE|ABSOLUTE). A move plus a button gives the
// move first, then the button, in one batch. Button 2 maps to right (0x08/0x10) and button 3 to
// middle (0x20/0x40). The wheel amount is nine bits: 0x088 with the negative flag is -120, stored
// in the data field as uint32. X buttons carry 1 or 2 in data.
TEST(EntradaTraducao, BotoesRodasEMovimento) {
    const std::pair<uint32_t, uint32_t> tam{1920, 1080};
    struct Caso {
        uint16_t flags;
        bool estendido;
        Lote esperado;
    } casos[] = {
        {RDP_PTR_MOVE, false, {mouse(32785, 32798, 0, 0x8001)}},
        {RDP_PTR_DOWN | RDP_PTR_BUTTON1, false, {mouse(0, 0, 0, 0x0002)}},
        {RDP_PTR_BUTTON1, false, {mouse(0, 0, 0, 0x0004)}},
        {RDP_PTR_DOWN | RDP_PTR_BUTTON2, false, {mouse(0, 0, 0, 0x0008)}},
        {RDP_PTR_BUTTON2, false, {mouse(0, 0, 0, 0x0010)}},
        {RDP_PTR_DOWN | RDP_PTR_BUTTON3, false, {mouse(0, 0, 0, 0x0020)}},
        {RDP_PTR_BUTTON3, false, {mouse(0, 0, 0, 0x0040)}},
        {RDP_PTR_MOVE | RDP_PTR_DOWN | RDP_PTR_BUTTON1, false,
         {mouse(32785, 32798, 0, 0x8001), mouse(0, 0, 0, 0x0002)}},
        {RDP_PTR_WHEEL | 0x0078, false, {mouse(0, 0, 120, 0x0800)}},
        {RDP_PTR_WHEEL | RDP_PTR_WHEEL_NEGATIVE | 0x0088, false,
         {mouse(0, 0, static_cast<uint32_t>(-120), 0x0800)}},
        {RDP_PTR_HWHEEL | 0x0078, false, {mouse(0, 0, 120, 0x1000)}},
        {RDP_PTR_HWHEEL | RDP_PTR_WHEEL_NEGATIVE | 0x0088, false,
         {mouse(0, 0, static_cast<uint32_t>(-120), 0x1000)}},
        {RDP_PTR_XDOWN | RDP_PTR_XBUTTON1, true, {mouse(0, 0, 1, 0x0080)}},
        {RDP_PTR_XBUTTON1, true, {mouse(0, 0, 1, 0x0100)}},
        {RDP_PTR_XDOWN | RDP_PTR_XBUTTON2, true, {mouse(0, 0, 2, 0x0080)}},
        {RDP_PTR_XBUTTON2, true, {mouse(0, 0, 2, 0x0100)}},
    };
    for (const auto& c : casos) {
        Lote l = c.estendido ? de_mouse_estendido(c.flags, 960, 540, tam) : de_mouse(c.flags, 960, 540, tam);
        EXPECT_EQ(l, c.esperado) << std::hex << c.flags;
    }
    // de_rolagem sends nothing for zero. Its arguments are horizontal then vertical, but the
    // vertical record is emitted first: (-240, 120) gives vertical 120, then horizontal -240.
    EXPECT_TRUE(de_rolagem(0, 0).empty());
    EXPECT_EQ(de_rolagem(-240, 120), (Lote{mouse(0, 0, 120, 0x0800), mouse(0, 0, static_cast<uint32_t>(-240), 0x1000)}));
    // The low nine bits are read as a signed value: 0x1FF is -1, 0x0FF is 255, 0x100 is -256.
    EXPECT_EQ(quantia_roda(0x01FF), -1);
    EXPECT_EQ(quantia_roda(0x00FF), 255);
    EXPECT_EQ(quantia_roda(0x0100), -256);
}

// An absolute position comes back as the very pixel of the served monitor, wherever that
// monitor lies on the screen.
TEST(EntradaEscala, PontoNoMonitorServido) {
    struct Caso {
        uint32_t x, y;
        std::pair<uint32_t, uint32_t> tamanho, origem;
        std::pair<int32_t, int32_t> esperado;
    };
    const Caso casos[] = {
        {0, 0, {800, 600}, {0, 0}, {0, 0}},
        {799, 599, {800, 600}, {0, 0}, {799, 599}},
        {0, 0, {800, 600}, {1024, 100}, {1024, 100}},
        {10, 20, {800, 600}, {1024, 100}, {1034, 120}},
        {799, 599, {800, 600}, {1024, 100}, {1823, 699}},
        {5000, 5000, {800, 600}, {1024, 100}, {1823, 699}},  // beyond the last pixel: the last one
        {300, 40, {1, 0}, {1024, 100}, {1024, 100}},          // no size: the monitor's corner
        {65535, 65535, {65535, 65535}, {30000, 30000}, {32767, 32767}},  // X's limit
    };
    for (const auto& c : casos) {
        const auto abs_x = static_cast<int32_t>(escalar(c.x, c.tamanho.first));
        const auto abs_y = static_cast<int32_t>(escalar(c.y, c.tamanho.second));
        EXPECT_EQ(ponto_na_tela(abs_x, abs_y, c.tamanho, c.origem), c.esperado) << c.x << "," << c.y;
    }
    // Negative absolute values clamp to the monitor's first pixel.
    EXPECT_EQ(ponto_na_tela(-5, -1, {800, 600}, {1024, 100}), (std::pair<int32_t, int32_t>{1024, 100}));
}

// Sizes 0 and 1 have at most one pixel, so every input maps to 0 in both directions. Inputs at or
// beyond the last pixel clamp to 65535.
TEST(EntradaEscala, BordasDaTelaExatas) {
    EXPECT_EQ(escalar(0, 1920), 0u);
    EXPECT_EQ(escalar(960, 1920), 32785u);
    EXPECT_EQ(escalar(1919, 1920), 65535u);
    EXPECT_EQ(escalar(5000, 1920), 65535u);
    for (uint32_t tam : {0u, 1u}) {
        EXPECT_EQ(escalar(0, tam), 0u);
        EXPECT_EQ(escalar(700, tam), 0u);
        EXPECT_EQ(para_pixel(65535, tam), 0u);
    }
    // Every pixel goes to the absolute range and comes back to itself, edges included.
    for (uint32_t tam : {2u, 3u, 640u, 768u, 1024u, 1080u, 1366u, 1920u, 2560u, 3840u, 7680u, 32768u, 65535u}) {
        EXPECT_EQ(escalar(0, tam), 0u) << tam;
        EXPECT_EQ(escalar(tam - 1, tam), 65535u) << tam;
        EXPECT_EQ(escalar(tam, tam), 65535u) << tam;
        EXPECT_EQ(para_pixel(0, tam), 0u) << tam;
        EXPECT_EQ(para_pixel(65535, tam), tam - 1) << tam;
        // Strictly rising values show that no two pixels share an absolute value, which the round
        // trip on the line above also depends on.
        uint32_t anterior = 0;
        for (uint32_t p = 0; p < tam; ++p) {
            uint32_t a = escalar(p, tam);
            ASSERT_EQ(para_pixel(a, tam), p) << "tamanho " << tam << " pixel " << p;
            if (p > 0) {
                ASSERT_GT(a, anterior);
            }
            anterior = a;
        }
    }
}

// nome_xkb maps a scan code plus its extended and E1 flags to an XKB key name. The same code names
// different keys with and without the extended bit, such as 0x48 for KP8 or UP. Pause arrives
// either as E1 0x1D or as extended 0x46. Codes with no matching key give nothing, and so does E1
// with any code but 0x1D. nome_xkb_vk names the lock keys by virtual key and gives nothing for
// 0x41.
TEST(EntradaTeclas, NomesXkb) {
    struct Caso {
        uint16_t scan;
        bool est;
        bool e1;
        const char* nome;
    } casos[] = {
        {0x01, false, false, "ESC"},  {0x1E, false, false, "AC01"}, {0x10, false, false, "AD01"},
        {0x39, false, false, "SPCE"}, {0x1C, false, false, "RTRN"}, {0x1C, true, false, "KPEN"},
        {0x1D, false, false, "LCTL"}, {0x1D, true, false, "RCTL"},  {0x38, true, false, "RALT"},
        {0x48, false, false, "KP8"},  {0x48, true, false, "UP"},    {0x53, true, false, "DELE"},
        {0x53, false, false, "KPDL"}, {0x35, true, false, "KPDV"},  {0x37, true, false, "PRSC"},
        {0x5B, true, false, "LWIN"},  {0x5D, true, false, "COMP"},  {0x1D, false, true, "PAUS"},
        {0x46, true, false, "PAUS"},  {0x73, false, false, "AB11"}, {0x56, false, false, "LSGT"},
        {0x57, false, false, "FK11"}, {0x45, false, false, "NMLK"}, {0x46, false, false, "SCLK"},
        {0x7E, false, false, "I129"},
    };
    for (const auto& c : casos) {
        auto n = nome_xkb(c.scan, c.est, c.e1);
        ASSERT_TRUE(n.has_value()) << std::hex << c.scan;
        EXPECT_STREQ(*n, c.nome) << std::hex << c.scan;
    }
    EXPECT_FALSE(nome_xkb(0x2A, true, false));  // the fake shift some keyboards add
    EXPECT_FALSE(nome_xkb(0x00, false, false));
    EXPECT_FALSE(nome_xkb(0x1E, false, true));
    EXPECT_FALSE(nome_xkb(0x1FE, false, false));
    EXPECT_STREQ(*nome_xkb_vk(VK_CAPITAL), "CAPS");
    EXPECT_STREQ(*nome_xkb_vk(VK_NUMLOCK), "NMLK");
    EXPECT_STREQ(*nome_xkb_vk(VK_SCROLL), "SCLK");
    EXPECT_FALSE(nome_xkb_vk(0x41));
}

// A character is returned only when a low surrogate follows a pending high one. The low unit's
// press or release becomes the character's press or release. D83D DE00 gives 0x10000 + 0x3D*0x400
// + 0x200 = 0x1F600. A high unit's own events give nothing. A lone low unit gives nothing. A plain
// character after a high unit discards the pending high, so the next low gives nothing.
TEST(EntradaUnicode, SurrogadosJuntados) {
    using C = JuntaSurrogados::Caractere;
    struct Passo {
        uint16_t unidade;
        bool solta;
        std::optional<std::pair<char32_t, bool>> sai;
    };
    // Each step must match in whether a character came out and, if one did, in code point and
    // release flag.
    auto rodar = [](std::vector<Passo> passos) {
        JuntaSurrogados j;
        for (std::size_t i = 0; i < passos.size(); ++i) {
            std::optional<C> r = j.unidade(passos[i].unidade, passos[i].solta);
            ASSERT_EQ(r.has_value(), passos[i].sai.has_value()) << "passo " << i;
            if (r) {
                EXPECT_EQ(r->ponto, passos[i].sai->first) << "passo " << i;
                EXPECT_EQ(r->solto, passos[i].sai->second) << "passo " << i;
            }
        }
    };
    // U+1F600 = D83D DE00, delivered as high down, high up, low down, low up.
    rodar({{0xD83D, false, {}}, {0xD83D, true, {}}, {0xDE00, false, {{0x1F600, false}}},
           {0xDE00, true, {{0x1F600, true}}}});
    // Both down, then both up.
    rodar({{0xD83D, false, {}}, {0xDE00, false, {{0x1F600, false}}}, {0xDE00, true, {{0x1F600, true}}},
           {0xD83D, true, {}}});
    // Plain characters pass; lone surrogates mean nothing.
    rodar({{0x00E9, false, {{0xE9, false}}}, {0x00E9, true, {{0xE9, true}}}, {0xDE00, false, {}},
           {0xDE00, true, {}}, {0xD83D, false, {}}, {0x0041, false, {{0x41, false}}},
           {0xDE00, false, {}}});
    // The highest code point.
    rodar({{0xDBFF, false, {}}, {0xDFFF, false, {{0x10FFFF, false}}}});
}

// Roda adds wheel amounts and returns whole 120-unit clicks, keeping the remainder; 255 gives 2
// clicks with 15 kept. A turn the other way discards what was kept: 60 then -120 gives -1 with
// nothing left. A huge amount is capped at 64 clicks with nothing kept.
TEST(EntradaRoda, CliquesDe120ComResto) {
    struct Caso {
        std::vector<int32_t> quantias;
        std::vector<int32_t> cliques;
        int32_t resto;
    } casos[] = {
        {{120}, {1}, 0},
        {{-120}, {-1}, 0},
        {{60, 60}, {0, 1}, 0},
        {{40, 40, 40, 40}, {0, 0, 1, 0}, 40},
        {{360}, {3}, 0},
        {{130, 110}, {1, 1}, 0},
        {{-130, -110}, {-1, -1}, 0},
        {{60, -120}, {0, -1}, 0},   // a turn the other way drops what was kept
        {{-60, 60}, {0, 0}, 60},
        {{255}, {2}, 15},
        {{2000000000}, {64}, 0},    // bounded
    };
    for (const auto& c : casos) {
        Roda r;
        for (std::size_t i = 0; i < c.quantias.size(); ++i)
            EXPECT_EQ(r.somar(c.quantias[i]), c.cliques[i]) << "passo " << i;
        EXPECT_EQ(r.resto(), c.resto);
    }
}

namespace {

// Records each batch it is sent and reports a lock state the test sets, so tests see exactly what
// the Injetor emits.
class SaidaGravada : public Saida {
public:
    std::vector<Lote> lotes;
    EstadoTravas travas;
    void enviar(const Lote& l, const zarvo::tela::MonitorServido&) override { lotes.push_back(l); }
    EstadoTravas estado_travas() override { return travas; }
};

// The desktop's side of the injection, with the served monitor resized at the worst moment:
// after the record was scaled and before its pixel is found.
class SaidaRedimensionada : public Saida {
public:
    explicit SaidaRedimensionada(zarvo::tela::MonitorServido novo) : novo_(novo) {}
    std::vector<std::pair<int32_t, int32_t>> pontos;
    // The cache is replaced before any point is placed. The points are then found from the monitor
    // passed with the batch, so they show which monitor the Injetor paired with its scaling.
    void enviar(const Lote& l, const zarvo::tela::MonitorServido& monitor) override {
        zarvo::tela::guardar_monitor(novo_);
        for (const auto& e : l)
            if (const auto* m = std::get_if<Mouse>(&e); m && (m->flags & MOUSEEVENTF_ABSOLUTE))
                pontos.push_back(ponto_na_tela(*m, monitor));
    }
    EstadoTravas estado_travas() override { return {}; }

private:
    zarvo::tela::MonitorServido novo_;
};

}  // namespace

// Each event that yields records is sent as one batch, and a sync that changes nothing sends none.
// A move at (1919, 5000) on 1920x1080 reaches 65535 on both axes, the y clamped.
TEST(EntradaInjetor, UmLotePorEventoENadaQuandoVazio) {
    zarvo::tela::guardar_tamanho(1920, 1080);
    auto s = std::make_shared<SaidaGravada>();
    Injetor inj(s);
    inj.evento_teclado(RDP_KBD_RELEASE | RDP_KBD_EXTENDED, 0x48);
    inj.evento_mouse(RDP_PTR_MOVE, 1919, 5000);
    inj.evento_mouse(RDP_PTR_HWHEEL | RDP_PTR_WHEEL, 0, 0);  // wheel flag wins, amount 0
    s->travas = {true, false, false};
    inj.evento_sincronizar(RDP_SYNC_CAPS_LOCK);  // nothing differs: nothing is sent
    inj.evento_sincronizar(RDP_SYNC_CAPS_LOCK | RDP_SYNC_NUM_LOCK);
    inj.evento_mouse_estendido(RDP_PTR_XDOWN | RDP_PTR_XBUTTON2, 0, 0);
    ASSERT_EQ(s->lotes.size(), 5u);
    EXPECT_EQ(s->lotes[0], (Lote{tecla(0x48, 0, 0x0B)}));
    EXPECT_EQ(s->lotes[1], (Lote{mouse(65535, 65535, 0, 0x8001)}));
    EXPECT_EQ(s->lotes[2], (Lote{mouse(0, 0, 0, 0x0800)}));
    EXPECT_EQ(s->lotes[3], (Lote{tecla(0, VK_NUMLOCK, 0), tecla(0, VK_NUMLOCK, 2)}));
    EXPECT_EQ(s->lotes[4], (Lote{mouse(0, 0, 2, 0x0080)}));
    // A zero height, with a width of 1, makes every move scale to 0.
    zarvo::tela::guardar_tamanho(1, 0);
    inj.evento_mouse(RDP_PTR_MOVE, 700, 700);
    EXPECT_EQ(s->lotes.back(), (Lote{mouse(0, 0, 0, 0x8001)}));
}

// Clients send Pause as E1 Ctrl plus scan 0x45. The Injetor passes the E1 Ctrl records but drops
// the 0x45 inside that sequence, so only two batches come from four events. A later plain 0x45 is
// a real Num Lock and goes through.
TEST(EntradaInjetor, PausaNaoApertaNumLock) {
    auto s = std::make_shared<SaidaGravada>();
    Injetor inj(s);
    // The sequence clients send for Pause.
    inj.evento_teclado(RDP_KBD_EXTENDED1, 0x1D);
    inj.evento_teclado(0, 0x45);
    inj.evento_teclado(RDP_KBD_RELEASE | RDP_KBD_EXTENDED1, 0x1D);
    inj.evento_teclado(RDP_KBD_RELEASE, 0x45);
    // A real Num Lock afterwards goes through.
    inj.evento_teclado(0, 0x45);
    inj.evento_teclado(RDP_KBD_RELEASE, 0x45);
    ASSERT_EQ(s->lotes.size(), 4u);
    EXPECT_EQ(s->lotes[0], (Lote{tecla(0x1D, 0, 0x08 | TECLA_PREFIXO_E1)}));
    EXPECT_EQ(s->lotes[1], (Lote{tecla(0x1D, 0, 0x0A | TECLA_PREFIXO_E1)}));
    EXPECT_EQ(s->lotes[2], (Lote{tecla(0x45, 0, 0x08)}));
    EXPECT_EQ(s->lotes[3], (Lote{tecla(0x45, 0, 0x0A)}));
    // Every key seen was released, so there is nothing to release.
    inj.soltar_pressionadas();
    EXPECT_EQ(s->lotes.size(), 4u);  // nothing was left held
}

TEST(EntradaInjetor, FimDaConexaoSoltaOQueFicouApertado) {
    auto s = std::make_shared<SaidaGravada>();
    Injetor inj(s);
    inj.evento_teclado(0, 0x2A);                      // left shift, held
    inj.evento_teclado(RDP_KBD_EXTENDED, 0x1D);       // right ctrl, held
    inj.evento_teclado(0, 0x1E);                      // a: pressed and released
    inj.evento_teclado(RDP_KBD_RELEASE, 0x1E);
    inj.evento_unicode(0, 0x00E9);                    // held
    inj.evento_mouse(RDP_PTR_DOWN | RDP_PTR_BUTTON1, 1, 1);  // held
    inj.evento_mouse(RDP_PTR_DOWN | RDP_PTR_BUTTON2, 1, 1);  // pressed and released
    inj.evento_mouse(RDP_PTR_BUTTON2, 1, 1);
    inj.evento_mouse_estendido(RDP_PTR_XDOWN | RDP_PTR_XBUTTON2, 1, 1);  // held
    s->lotes.clear();
    // One batch holds the releases. Here the keys come out by ascending code (0x1D, 0x2A, then é),
    // then the left button, then the X button with its 2. Keys and buttons already released are
    // not repeated.
    inj.soltar_pressionadas();
    ASSERT_EQ(s->lotes.size(), 1u);  // one batch
    Lote esperado{tecla(0x1D, 0, 0x0B), tecla(0x2A, 0, 0x0A), tecla(0xE9, 0, 0x06),
                  mouse(0, 0, 0, MOUSEEVENTF_LEFTUP), mouse(0, 0, 2, MOUSEEVENTF_XUP)};
    EXPECT_EQ(s->lotes[0], esperado);
    inj.soltar_pressionadas();
    EXPECT_EQ(s->lotes.size(), 1u);  // a second end sends nothing
}

// Each absolute move lands on the pixel the client pointed at on the monitor it was scaled
// to, though the cache changes between the scaling and the placing.
TEST(EntradaInjetor, UmMonitorPorEventoDaEscalaAoPixel) {
    using zarvo::tela::MonitorServido;
    // Each case changes the cache from antes to depois inside enviar. The expected pixel is the
    // one on antes in every case, with its origin: 799,599 on an 800x600 monitor at 1024,100 lands
    // at 1823,699.
    struct Caso {
        MonitorServido antes, depois;
        uint16_t x, y;
        std::pair<int32_t, int32_t> esperado;
    } casos[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1280, 720}, 1000, 500, {1000, 500}},
        {{0, 0, 1280, 720}, {0, 0, 1920, 1080}, 1279, 719, {1279, 719}},
        {{1024, 100, 800, 600}, {0, 0, 1024, 768}, 799, 599, {1823, 699}},
        {{0, 0, 1024, 768}, {1024, 100, 800, 600}, 10, 20, {10, 20}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 720}, 1919, 1079, {1919, 1079}},  // only the height changes
    };
    for (const auto& c : casos) {
        zarvo::tela::guardar_monitor(c.antes);
        auto s = std::make_shared<SaidaRedimensionada>(c.depois);
        Injetor inj(s);
        inj.evento_mouse(RDP_PTR_MOVE, c.x, c.y);
        ASSERT_EQ(s->pontos.size(), 1u);
        EXPECT_EQ(s->pontos[0], c.esperado) << c.x << "," << c.y << " em " << c.antes.largura << "x" << c.antes.altura;
        EXPECT_EQ(zarvo::tela::monitor_guardado(), c.depois);  // the resize did happen in between
    }
    // Resets the shared cache to a default monitor for the tests that follow.
    zarvo::tela::guardar_monitor({});
}
