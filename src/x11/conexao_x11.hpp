// Xlib's process-wide state and the displays of this process. Xlib keeps one error handler
// and one I/O error handler for the whole process; they are installed here, once, and each
// error goes to the owner of the display it happened on. Every X connection of ours is a
// Conexao: opened, registered with its owner, unregistered, then closed.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "erro.hpp"

namespace zarvo::x11 {

// Readies Xlib for use from several threads and installs the process's handlers. Called by
// main before anything else and before any thread starts (test programs do the same);
// later calls do nothing but answer again.
Vazio iniciar();

// Xlib's text for an error code (for an extension's code, that extension's name for it).
std::string texto_erro(Display* d, int codigo);

// Called for each X error on the owner's display, on whichever thread read it, from inside
// Xlib: it must not call Xlib on that display nor open or close a Conexao.
using AoErro = std::function<void(Display*, const XErrorEvent&)>;

class Conexao {
public:
    // Opens `nome` (empty: $DISPLAY) for `dono`, the module that owns it (its name shows in
    // registradas()). Errors on it go to `ao_erro` as well as to the record read by
    // tirar_erro and verificar. Fails when iniciar has not run.
    static Resultado<std::unique_ptr<Conexao>> abrir(const std::string& nome, std::string dono,
                                                     AoErro ao_erro = {});
    // Unregisters, then closes: after an I/O error closing is all that is left to do.
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    Display* d() const { return d_; }
    const std::string& dono() const { return dono_; }

    // True once Xlib has reported the connection broken. From then on nothing but closing
    // may touch the display: every caller checks this before its next Xlib call.
    bool perdida() const { return perdida_.load(); }

    // The code of the first X error since the previous call, 0 for none.
    int tirar_erro() { return primeiro_erro_.exchange(0); }
    // How many X errors reached this connection.
    uint64_t erros() const { return erros_.load(); }

    // Waits for every request so far; the first failure since the last check, if any.
    Vazio verificar(const std::string& contexto);

    // Used by the handlers only.
    void receber(const XErrorEvent& e);
    void marcar_perdida() { perdida_.store(true); }

private:
    Conexao(Display* d, std::string dono, AoErro ao_erro);

    Display* d_;
    std::string dono_;
    AoErro ao_erro_;
    std::atomic<bool> perdida_{false};
    std::atomic<int> primeiro_erro_{0};
    std::atomic<uint64_t> erros_{0};
};

// The connections open now, with their owners. The programs never ask; tests do, to see
// which module holds which connection and what reached it.
struct Registrada {
    std::string dono;
    Display* d = nullptr;
    uint64_t erros = 0;
    bool perdida = false;
};
std::vector<Registrada> registradas();

}  // namespace zarvo::x11
