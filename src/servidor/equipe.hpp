// A small fixed team of worker threads for the encoder: one call hands out the items of a
// batch to the workers and to the calling thread, and returns once every item is done.
// Items of one batch must not depend on each other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvo::servidor {

class Equipe {
public:
    // `trabalhadores` threads besides the caller (0: the caller does everything).
    explicit Equipe(unsigned trabalhadores);
    ~Equipe();  // the workers end and are joined
    Equipe(const Equipe&) = delete;
    Equipe& operator=(const Equipe&) = delete;

    unsigned trabalhadores() const { return static_cast<unsigned>(threads_.size()); }

    // Runs tarefa(i) once for each i in [0, n). `tarefa` must not throw. Workers are woken
    // only for every `por_trabalhador` items beyond the caller's own share: waking a thread
    // costs more than a few small items.
    void para_cada(size_t n, const std::function<void(size_t)>& tarefa, size_t por_trabalhador = 1);

    // Workers for this process: one less than the cores it may run on, at most `maximo`.
    static unsigned sugeridos(unsigned maximo);

private:
    void trabalhar();
    // Takes and runs items of the current batch until none is left.
    void executar_itens(std::unique_lock<std::mutex>& g);

    std::mutex m_;
    std::condition_variable tem_trabalho_;
    std::condition_variable terminou_;
    const std::function<void(size_t)>* tarefa_ = nullptr;
    size_t proximo_ = 0;
    size_t total_ = 0;
    size_t feitos_ = 0;
    unsigned vagas_ = 0;  // workers still to join the current batch
    bool fim_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zarvo::servidor
