/*
 * Runs the server's set-up and serving loop on a thread of its own. When set-up fails, it logs the
 * error, writes it to standard error, passes it to avisar and ends the process. iniciar makes two
 * signals: the thread watches the descriptor of parar and raises fim as its last act. parar()
 * wakes the first, polls the second until the deadline and then joins. A thread still running at
 * destruction is detached.
 */
#include "thread_servidor.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "arquivo.hpp"
#include "diario.hpp"

namespace zarvo::servidor {

void corpo_servidor(Config config, dados::Acesso acesso, dados::Identidade identidade, std::shared_ptr<Estado> estado,
                    std::function<void(std::string_view)> avisar, int parar) {
    auto r = servir(std::move(config), std::move(acesso), std::move(identidade), std::move(estado), parar);
    // servir succeeded: it stopped at parar.
    if (r) return;
    const std::string cadeia = r.erro().texto();
    diario::erro("zarvo_agente", "servidor parou: " + cadeia);
    const std::string texto = "O servidor do Zarvo parou:\n" + cadeia;
    // A user at a terminal sees it there; the box shows only without a usable output.
    const std::string linha = texto + "\n";
    (void)arquivo::escrever_tudo(STDERR_FILENO, linha);
    if (avisar) avisar(texto);
    ::_exit(1);
}

Resultado<std::unique_ptr<ThreadServidor>> ThreadServidor::iniciar(Config config, dados::Acesso acesso,
                                                                   dados::Identidade identidade,
                                                                   std::shared_ptr<Estado> estado,
                                                                   std::function<void(std::string_view)> avisar) {
    auto parar = SinalFim::criar();
    if (!parar) return std::move(parar).erro().contexto("thread do servidor");
    auto fim = SinalFim::criar();
    if (!fim) return std::move(fim).erro().contexto("thread do servidor");
    // Built with new because the constructor is private.
    std::unique_ptr<ThreadServidor> t(new ThreadServidor(*parar, *fim));
    try {
        // The thread holds its own share of both signals: it may outlive this object.
        t->thread_ = std::thread([config = std::move(config), acesso = std::move(acesso),
                                  identidade = std::move(identidade), estado = std::move(estado),
                                  avisar = std::move(avisar), parar = *parar, fim = *fim]() mutable {
            corpo_servidor(std::move(config), std::move(acesso), std::move(identidade), std::move(estado),
                           std::move(avisar), parar->descritor());
            // Reached only after the body returns; a failed set-up never gets here, since _exit
            // has ended the process.
            fim->acordar();
        });
    } catch (const std::system_error& e) {
        return Erro::do_sistema(e.code().value()).contexto("thread do servidor");
    }
    (void)pthread_setname_np(t->thread_.native_handle(), "servidor");
    return t;
}

ThreadServidor::~ThreadServidor() {
    // Destroying a joinable std::thread would call std::terminate.
    if (thread_.joinable()) thread_.detach();
}

bool ThreadServidor::parar(std::chrono::milliseconds prazo) {
    parar_->acordar();
    const auto limite = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        // Rounded up, so a wait never ends just short of the limit, and clamped so the int cast
        // cannot overflow: a 90 s deadline polls 60 s, then about 30 s.
        const auto resta =
            std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
        pollfd p{fim_->descritor(), POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(resta, 0, 60'000)));
        if (r > 0) break;
        // Interrupted: the loop runs again with the time left recomputed.
        if (r < 0 && errno != EINTR) return false;
        // A timeout before the limit only ends a capped 60 s slice.
        if (r == 0 && std::chrono::steady_clock::now() >= limite) return false;
    }
    // The end is the thread's last act: joining it takes no time now.
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace zarvo::servidor
