// Workloads drawn by an X client of its own into a window that covers the served desktop: a
// moving gradient, random noise, a small square, nothing. The picture benchmark measures
// with them, and tests keep a desktop busy with them. Each whole-screen frame carries its
// number in a marker block at the bottom right, which the RDP client reads back to count
// the frames it received. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "erro.hpp"

typedef struct _XDisplay Display;

namespace zarvo::teste {

class Carga {
public:
    static Resultado<std::unique_ptr<Carga>> abrir(const std::string& display);
    ~Carga();
    Carga(const Carga&) = delete;
    Carga& operator=(const Carga&) = delete;

    int largura() const { return largura_; }
    int altura() const { return altura_; }

    // Whole-screen frame number k of the moving gradient (16 pixels further each frame),
    // or of noise (a different picture each frame). Sent, not waited for.
    void gradiente(uint32_t k);
    void ruido(uint32_t k);
    // The gradient at rest with marker 0, waited for; or only sent.
    void parado();
    void parado_sem_esperar();
    // The small square filled with 0xRRGGBB; returns once the X server has drawn it.
    void quadrado(uint32_t rgb);
    // Waits until the X server has done everything sent.
    void sincronizar();

    // Where the square is, and its side.
    static constexpr int LADO_QUADRADO = 64;
    int quadrado_x() const { return largura_ / 2 - 40; }
    int quadrado_y() const { return altura_ / 2 - 24; }

    // The marker: its centre on the desktop, and the frame number (mod 64) that the
    // colour there stands for; nothing when the colour is none of the marker's.
    int marca_x() const { return largura_ - LADO_MARCA / 2; }
    int marca_y() const { return altura_ - LADO_MARCA / 2; }
    static std::optional<uint32_t> ler_marca(uint8_t b, uint8_t g, uint8_t r);

private:
    Carga() = default;
    void marcar(uint32_t k);
    Vazio preparar_pixmaps();

    static constexpr int LADO_MARCA = 64;
    // The gradient repeats every this many pixels across; the noise is cut out of a bigger
    // field at random offsets.
    static constexpr int PERIODO_GRADIENTE = 6144;
    static constexpr int SOBRA_RUIDO = 256;
    static constexpr int PASSO_GRADIENTE = 16;

    Display* dpy_ = nullptr;
    unsigned long janela_ = 0;
    unsigned long gradiente_ = 0;  // Pixmap
    unsigned long ruido_ = 0;      // Pixmap
    void* gc_ = nullptr;
    int largura_ = 0;
    int altura_ = 0;
    uint32_t sorteio_ = 12345;
};

}  // namespace zarvo::teste
