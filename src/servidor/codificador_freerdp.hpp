// Turns the capture's display updates into what one RDP client is sent: planar bitmap
// tiles (our own encoder), or RemoteFX surface bits when the client announced RemoteFX, and
// pointer updates with the client's pointer cache. Bitmaps go into a mirror of the desktop
// and only the 64 x 64 tiles whose pixels changed are sent, encoded by a small team of
// threads. Lives on the connection thread of its peer.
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

    // Takes one update: a bitmap goes into the encoder's mirror of the desktop, where only
    // the tiles whose pixels changed become pending (see descarregar); a pointer goes out at
    // once. A new desktop size is the connection's business: nothing is done.
    Vazio receber(const captura::AtualizacaoTela& atualizacao);

    // Whether tiles of the desktop wait to be sent.
    bool pendente() const;

    // Sends the waiting tiles a group at a time until none is left or the peer's output is
    // blocked (a slow client); what is left waits for the next call and meanwhile takes the
    // pixels of later updates, so a slow client gets the latest picture, never a backlog.
    // Each call goes on round the screen from where the last one stopped.
    Vazio descarregar();

    // The client is to be sent the whole desktop again (it asked for a refresh).
    void reenviar();

    // receber, then descarregar until nothing waits or the output is blocked. The
    // connection's loop calls the two itself, between its polls; this one call is the
    // seam the encoder's tests and benchmark drive it through.
    Vazio enviar(const captura::AtualizacaoTela& atualizacao);

private:
    struct Interno;
    std::unique_ptr<Interno> interno_;
};

}  // namespace zarvo::servidor::rdp
