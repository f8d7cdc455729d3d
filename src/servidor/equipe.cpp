/*
 * Runs a batch of independent items on a fixed set of worker threads plus the calling thread, all
 * drawing indices from one shared counter under m_. para_cada publishes the batch, wakes as many
 * workers as it wants through vagas_, works on items itself, then waits on terminou_ until every
 * item is counted done.
 */
#include "equipe.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

namespace zarvo::servidor {

Equipe::Equipe(unsigned trabalhadores) {
    threads_.reserve(trabalhadores);
    for (unsigned i = 0; i < trabalhadores; ++i) {
        try {
            threads_.emplace_back([this] { trabalhar(); });
        } catch (const std::system_error&) {
            break;  // fewer workers: the caller does the rest
        }
    }
}

Equipe::~Equipe() {
    {
        std::lock_guard g(m_);
        fim_ = true;
    }
    tem_trabalho_.notify_all();
    for (auto& t : threads_) t.join();
}

unsigned Equipe::sugeridos(unsigned maximo) {
    cpu_set_t s;
    CPU_ZERO(&s);
    int nucleos = 1;
    if (::sched_getaffinity(0, sizeof s, &s) == 0) nucleos = std::max(1, CPU_COUNT(&s));
    // E.g. 8 usable cores and maximo 4 give 4; one core, or a failed affinity query, gives 0.
    return std::min(maximo, static_cast<unsigned>(nucleos - 1));
}

void Equipe::executar_itens(std::unique_lock<std::mutex>& g) {
    while (proximo_ < total_) {
        const size_t i = proximo_++;
        // The task pointer is read before unlocking; the lock is dropped only while the item
        // itself runs.
        const auto* tarefa = tarefa_;
        g.unlock();
        (*tarefa)(i);
        g.lock();
        // Whichever thread finishes the last item, worker or caller, wakes the waiting caller.
        if (++feitos_ == total_) terminou_.notify_all();
    }
}

void Equipe::trabalhar() {
    (void)pthread_setname_np(pthread_self(), "codificador");
    std::unique_lock g(m_);
    for (;;) {
        tem_trabalho_.wait(g, [&] { return fim_ || vagas_ > 0; });
        if (fim_) return;
        --vagas_;
        executar_itens(g);
    }
}

void Equipe::para_cada(size_t n, const std::function<void(size_t)>& tarefa, size_t por_trabalhador) {
    if (n == 0) return;
    // The caller takes the first share itself.
    const size_t partes = n / std::max<size_t>(por_trabalhador, 1);
    // E.g. n = 10 with por_trabalhador 4 gives 2 shares and wakes 1 worker; n = 3 gives no share,
    // so everything runs on the calling thread.
    const auto chamados = static_cast<unsigned>(std::min<size_t>(threads_.size(), partes > 1 ? partes - 1 : 0));
    if (chamados == 0) {
        for (size_t i = 0; i < n; ++i) tarefa(i);
        return;
    }
    std::unique_lock g(m_);
    tarefa_ = &tarefa;
    proximo_ = 0;
    total_ = n;
    feitos_ = 0;
    vagas_ = chamados;
    for (unsigned i = 0; i < chamados; ++i) tem_trabalho_.notify_one();
    executar_itens(g);
    terminou_.wait(g, [&] { return feitos_ == total_; });
    // Workers that woke too late must not join a batch that is over.
    vagas_ = 0;
    tarefa_ = nullptr;
    total_ = 0;
    proximo_ = 0;
}

}  // namespace zarvo::servidor
