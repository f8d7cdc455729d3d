// The SSL object FreeRDP builds for each connection inside its tls_accept, seen through
// OpenSSL's per-object callbacks: how far its handshake got, and, when it is freed, the
// release of the certificate and key that FreeRDP 2 reads from PEM for it and never lets go.
#pragma once

#include <string>

#include "erro.hpp"

namespace zarvo::servidor::rdp {

// Registers the callbacks on SSL objects, once per process; later calls return the first
// outcome. Done with the TLS policy, before any thread starts.
Vazio instalar_vigia_tls();

// While it lives on a thread, the SSL objects made on that thread are watched (a
// connection thread and its one peer); at most one lives on a thread.
class VigiaTls {
public:
    VigiaTls();
    ~VigiaTls();
    VigiaTls(const VigiaTls&) = delete;
    VigiaTls& operator=(const VigiaTls&) = delete;

    // FreeRDP has made its SSL object: the TLS handshake began.
    bool comecou() const { return comecou_; }
    // The handshake of the SSL object completed (read at its free, once it is gone).
    bool concluido() const;
    // The other side closed the TLS in order (its close_notify arrived), likewise.
    bool fim_recebido() const;

    // Why the handshake failed, as OpenSSL put it in this thread's error queue ("unsupported
    // protocol", "no shared cipher"); empty when it says nothing. The queue is emptied.
    static std::string motivo_da_falha();

private:
    friend struct ChamadasSsl;
    void* ssl_ = nullptr;  // the live SSL object made here, null once freed
    // What the object showed when it was freed, for the outcome read after that.
    bool concluido_ao_liberar_ = false;
    bool fim_ao_liberar_ = false;
    bool comecou_ = false;
};

}  // namespace zarvo::servidor::rdp
