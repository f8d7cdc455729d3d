// The thread "servidor": its body, which ends the process when the server cannot be set up,
// and as the agent's run holds it: the server's set-up and serving loop on a thread of their
// own, an orderly stop, and an end that can be waited for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "erro.hpp"
#include "montagem.hpp"
#include "servidor.hpp"

namespace zarvo::servidor {

// The body of the thread "servidor" (servir): returns once it has stopped at `parar`. When
// the server cannot be set up it logs the chain, writes it to standard error, hands it to
// `avisar` (the agent's message box) and ends the process at once with status 1.
void corpo_servidor(Config config, dados::Acesso acesso, dados::Identidade identidade,
                    std::shared_ptr<Estado> estado, std::function<void(std::string_view)> avisar,
                    int parar = -1);

class ThreadServidor {
public:
    // Starts the thread (named "servidor") running corpo_servidor, which still ends the
    // process at once with status 1 when the server cannot be set up. An error when the
    // thread or its signals cannot be had.
    static Resultado<std::unique_ptr<ThreadServidor>> iniciar(Config config, dados::Acesso acesso,
                                                              dados::Identidade identidade,
                                                              std::shared_ptr<Estado> estado,
                                                              std::function<void(std::string_view)> avisar);
    ThreadServidor(const ThreadServidor&) = delete;
    ThreadServidor& operator=(const ThreadServidor&) = delete;
    // A thread that has not ended by then is let go: the process is ending.
    ~ThreadServidor();

    // Asks the stop (see servir_conexoes: no more admissions, the served connection ended
    // and booked) and waits up to `prazo` for the thread's end; true when it ended.
    bool parar(std::chrono::milliseconds prazo);

private:
    ThreadServidor(std::shared_ptr<SinalFim> parar, std::shared_ptr<SinalFim> fim)
        : parar_(std::move(parar)), fim_(std::move(fim)) {}

    std::shared_ptr<SinalFim> parar_;
    std::shared_ptr<SinalFim> fim_;  // raised by the thread as its last act
    std::thread thread_;
};

}  // namespace zarvo::servidor
