// A server-side rdpContext on one end of a socketpair for the encoder's tests and benchmark.
// Every update the encoder makes is recorded, then handed to the library's own sender (which
// refuses updates over the client's size limit and writes them to the socket, drained by a
// thread), and, when asked, decoded by the client library's software GDI, so the pixels the
// client would show can be compared with the source.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct rdp_context rdpContext;
typedef struct rdp_settings rdpSettings;

namespace zarvo::teste {

struct OpcoesPar {
    uint32_t largura = 1920;
    uint32_t altura = 1080;
    uint32_t multifrag = 65535;
    bool remotefx = false;
    bool marcas = false;        // SurfaceFrameMarkerEnabled
    bool sem_alfa = true;       // DrawAllowSkipAlpha
    bool fidelidade = true;     // DrawAllowDynamicColorFidelity, on both sides
    uint32_t cache_ponteiros = 20;
    uint32_t ponteiro_grande = 3;  // LargePointerFlag
    bool decodificar = true;
    bool serializar = true;  // false: updates are only recorded (the encoder's cost alone)
};

struct Evento {
    enum class Tipo { Bitmap, Superficie, Marca, Sistema, Novo, Cache, Grande } tipo;
    bool aceito = false;  // the library's sender took it
    size_t bytes = 0;     // bitmaps and surface bits: the update's size as the limit counts it
    uint32_t pecas = 0;   // bitmaps: rectangles
    uint32_t valor = 0;   // marker: action; system: pointer type; pointers: cache index
    uint32_t id = 0;      // marker: frame id
    // Bitmap rectangles (left, top, right, bottom inclusive) or the surface's destination.
    std::vector<std::array<uint32_t, 4>> areas;
    // Pointers.
    uint32_t bpp = 0, largura = 0, altura = 0, quente_x = 0, quente_y = 0;
    std::vector<uint8_t> xor_, and_;
};

class ParCodificador {
public:
    explicit ParCodificador(const OpcoesPar& opcoes = {});
    ~ParCodificador();
    ParCodificador(const ParCodificador&) = delete;
    ParCodificador& operator=(const ParCodificador&) = delete;

    // Empty when the set-up worked; else what failed. Nothing else may be used then.
    const std::string& falha() const;

    rdpContext* contexto();
    rdpSettings* ajustes();

    std::vector<Evento>& eventos();
    // The client's desktop (B, G, R, X rows top-down), zero where nothing was drawn.
    const uint8_t* tela() const;
    uint32_t passo_tela() const;
    // A fresh client decoder of this size (as after a reconnection or resize): new codec
    // state, blank desktop.
    bool novo_cliente(uint32_t largura, uint32_t altura);

    struct Interno;

private:
    std::unique_ptr<Interno> interno_;
};

}  // namespace zarvo::teste
