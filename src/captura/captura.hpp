// The capture thread: display updates, the bounded channel that carries them, the
// rectangle rules of a frame and the loop that paces, resends and restarts. The platform
// side sits behind Fonte / Duplicacao so the loop runs without a display.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fila_limitada.hpp"
#include "cursor.hpp"
#include "erro.hpp"
#include "tela.hpp"

namespace zarvo::captura {

using tela::Retangulo;

// The pixels of a bitmap: a view of memory kept alive for as long as the view is held (a
// vector, or a picture the X server wrote straight into shared memory).
using Pixels = std::shared_ptr<const std::span<const uint8_t>>;
// A view of a vector, which it keeps; nothing for nothing.
Pixels pixels(std::shared_ptr<const std::vector<uint8_t>> v);

// A bitmap of one rectangle: blue, green, red and an ignored byte a pixel, rows from the top,
// each largura * 4 bytes right after the one before (no gap, so no stride of its own).
struct Bitmap {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t largura = 0;
    uint16_t altura = 0;
    Pixels dados;
};

// The desktop has a new size; the capture's last update.
struct NovoTamanho {
    uint16_t largura = 0;
    uint16_t altura = 0;
    bool operator==(const NovoTamanho&) const = default;
};

struct PonteiroOculto {
    bool operator==(const PonteiroOculto&) const = default;
};

// One display update from the capture thread to the display stream.
using AtualizacaoTela =
    std::variant<Bitmap, NovoTamanho, PonteiroOculto, cursor::PonteiroPadrao, cursor::FormaPonteiro>;

inline constexpr size_t CAPACIDADE_CANAL = 4;
using RemetenteTela = Remetente<AtualizacaoTela>;
using ReceptorTela = Receptor<AtualizacaoTela>;

// A platform rectangle by its edges.
struct RetanguloBordas {
    int32_t esquerda = 0;
    int32_t topo = 0;
    int32_t direita = 0;
    int32_t baixo = 0;
};

// The parts of screen rectangles that fall on the served monitor, whose top left corner is
// at (x, y) on the screen, in the monitor's own coordinates and in order; what lies beyond
// its edges is cut off and a rectangle wholly beside it is left out.
std::vector<RetanguloBordas> no_monitor(const std::vector<RetanguloBordas>& tela, uint32_t x, uint32_t y,
                                        uint32_t largura, uint32_t altura);

// Keeps, in order, the rectangles that lie inside the desktop, cut at its right and bottom
// edges; one that reaches left of or above it is dropped whole.
std::vector<Retangulo> converter_retangulos(const std::vector<RetanguloBordas>& lista, uint32_t largura,
                                            uint32_t altura);

// The rectangles to make bitmaps of: the whole desktop when one is due, the union of 9 or
// more, or the list itself.
std::vector<Retangulo> retangulos_a_enviar(const std::vector<Retangulo>& lista, bool inteiro, uint32_t largura,
                                           uint32_t altura);

// Pixels to copy from: `passo` bytes a row, `tamanho` bytes in all; byte 0 is the desktop's
// pixel (origem_x, origem_y).
struct Quadro {
    const uint8_t* dados = nullptr;
    size_t passo = 0;
    size_t tamanho = 0;
    uint32_t origem_x = 0;
    uint32_t origem_y = 0;
};

// The bitmap of r (desktop coordinates) out of q, or nothing when it is not wholly in q or
// does not fit 16-bit coordinates.
std::optional<Bitmap> copiar_retangulo(const Quadro& q, const Retangulo& r);

// Where several rectangles are read from the display in one go: their bounding box, when it
// is small or mostly theirs (each read is a round trip to the server, a copy of some spare
// pixels costs less); nothing when each is better read alone.
std::optional<Retangulo> leitura_conjunta(const std::vector<Retangulo>& rs);
inline constexpr uint64_t LEITURA_CONJUNTA_PEQUENA = 256 * 256;  // pixels
std::vector<AtualizacaoTela> montar_atualizacoes(const Quadro& q, const std::vector<Retangulo>& rs);

enum class Envio { enviado, receptor_ausente };

// Sends in order; stops at the first failed send.
Envio enviar_atualizacoes(RemetenteTela& remetente, std::vector<AtualizacaoTela> atualizacoes);

// What one wait for the desktop gave.
struct Novidades {
    bool nova_imagem = false;               // the desktop changed since the last wait
    std::vector<Retangulo> retangulos;      // where, when known
    std::optional<cursor::Ponteiro> forma;  // a new pointer shape
    std::optional<bool> visivel;            // news of the pointer's visibility
};

// One working set-up of the platform capture, released as a whole.
class Duplicacao {
public:
    virtual ~Duplicacao() = default;
    virtual uint32_t largura() const = 0;
    virtual uint32_t altura() const = 0;
    // Where the desktop's top left corner lies on the screen.
    virtual std::pair<uint32_t, uint32_t> origem() const { return {0, 0}; }
    // Waits at most `prazo`; nothing on time-out. An error restarts the capture.
    virtual Resultado<std::optional<Novidades>> esperar(std::chrono::milliseconds prazo) = 0;
    // Takes the desktop image the next bitmaps are made from.
    virtual Vazio copiar() = 0;
    // The bitmaps of the rectangles, from the image taken last.
    virtual Resultado<std::vector<AtualizacaoTela>> montar(const std::vector<Retangulo>& rs) = 0;
};

// Builds duplications.
class Fonte {
public:
    virtual ~Fonte() = default;
    virtual Resultado<std::unique_ptr<Duplicacao>> preparar() = 0;
};

// The loop's sense of time, replaceable in tests.
class Relogio {
public:
    using Instante = std::chrono::steady_clock::time_point;
    virtual ~Relogio() = default;
    virtual Instante agora() = 0;
    virtual void dormir(std::chrono::nanoseconds d) = 0;
};

Relogio& relogio_do_sistema();

inline constexpr std::chrono::milliseconds INTERVALO{33};
inline constexpr std::chrono::milliseconds ESPERA_QUADRO{100};
inline constexpr std::chrono::milliseconds PAUSA_PREPARO{500};
inline constexpr std::chrono::milliseconds PAUSA_REINICIO{200};

struct Partida {
    RemetenteTela remetente;
    std::shared_ptr<const std::atomic<bool>> saida_suspensa;
    uint16_t largura_inicial = 0;
    uint16_t altura_inicial = 0;
};

inline constexpr std::string_view ALVO_CAPTURA = "zarvo_agente::captura";

// The body of a capture thread: runs until the receiver has gone or the size changed. Its
// log lines carry `alvo` (the platform module that runs it names itself there).
void capturar(Fonte& fonte, Partida partida, Relogio& relogio = relogio_do_sistema(),
              std::string_view alvo = ALVO_CAPTURA);

}  // namespace zarvo::captura
