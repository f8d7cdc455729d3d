// Turns the capture's display updates into what one RDP client is sent: planar bitmap
// tiles, or RemoteFX surface bits when the client announced RemoteFX, and pointer updates
// with the client's pointer cache. Lives on the connection thread of its peer.
#pragma once

#include <cstdint>
#include <memory>

#include "captura.hpp"
#include "erro.hpp"

typedef struct rdp_context rdpContext;

namespace zarvo::servidor::rdp {

class Codificador {
public:
    // `contexto` is the peer's and outlives the encoder. Nothing is read from it before
    // the first reiniciar (or the first enviar, which does it when none ran yet).
    explicit Codificador(rdpContext* contexto);
    ~Codificador();
    Codificador(const Codificador&) = delete;
    Codificador& operator=(const Codificador&) = delete;

    // After each activation: takes the client's size, limits and codecs from the settings
    // and resets the codec contexts. The pointer cache is kept (it survives a resize).
    // A codec that cannot be made is reported by the next enviar.
    void reiniciar();

    // Sends one update. A new desktop size is the connection's business: nothing is sent.
    Vazio enviar(const captura::AtualizacaoTela& atualizacao);

    // The id of the last RemoteFX frame sent between frame markers (0 before any), for
    // matching the client's frame acknowledgements.
    uint32_t ultimo_quadro() const;

private:
    struct Interno;
    std::unique_ptr<Interno> interno_;
};

}  // namespace zarvo::servidor::rdp
