// A bounded queue between two threads: the sender blocks while it is full, and learns
// when the receiver has gone; the receiver learns when every sender has gone. On request
// the receiver gets a descriptor to poll, readable while the queue holds a value or is
// closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "despertador.hpp"
#include "erro.hpp"

namespace zarvo {

namespace detalhe {
template <class T>
struct EstadoCanal {
    explicit EstadoCanal(size_t c) : capacidade(c) {}
    std::mutex trava;
    std::condition_variable mudou;
    std::deque<T> fila;
    size_t capacidade;
    size_t remetentes = 1;
    bool receptor_vivo = true;
    Despertador aviso;          // when the receiver asked for one
    bool aviso_aceso = false;   // a wake-up is pending in it

    // With the lock held, after every change: the descriptor readable exactly while a value
    // waits or no sender is left.
    void atualizar_aviso() {
        if (!aviso.valido()) return;
        const bool pronto = !fila.empty() || remetentes == 0;
        if (pronto == aviso_aceso) return;
        if (pronto) {
            if (aviso.acordar()) aviso_aceso = true;
        } else {
            (void)aviso.consumir();
            aviso_aceso = false;
        }
    }
    void fechar_aviso() {
        aviso = Despertador();
        aviso_aceso = false;
    }
};
}  // namespace detalhe

template <class T>
class Receptor;

// The sending end; copies count as further senders.
template <class T>
class Remetente {
public:
    Remetente() = default;
    explicit Remetente(std::shared_ptr<detalhe::EstadoCanal<T>> e) : estado_(std::move(e)) {}
    Remetente(const Remetente& o) : estado_(o.estado_) {
        if (estado_) {
            std::lock_guard<std::mutex> g(estado_->trava);
            ++estado_->remetentes;
        }
    }
    Remetente(Remetente&& o) noexcept : estado_(std::move(o.estado_)) {}
    Remetente& operator=(Remetente o) noexcept {
        soltar();
        estado_ = std::move(o.estado_);
        return *this;
    }
    ~Remetente() { soltar(); }

    // Blocks while the channel is full. True once the value is queued; false when the
    // receiver has gone (or goes meanwhile), the value then dropped.
    [[nodiscard]] bool enviar(T valor) {
        if (!estado_) return false;
        std::unique_lock<std::mutex> g(estado_->trava);
        estado_->mudou.wait(g, [&] { return !estado_->receptor_vivo || estado_->fila.size() < estado_->capacidade; });
        if (!estado_->receptor_vivo) return false;
        estado_->fila.push_back(std::move(valor));
        estado_->atualizar_aviso();
        estado_->mudou.notify_all();
        return true;
    }

    bool receptor_vivo() const {
        if (!estado_) return false;
        std::lock_guard<std::mutex> g(estado_->trava);
        return estado_->receptor_vivo;
    }

private:
    void soltar() {
        if (!estado_) return;
        {
            std::lock_guard<std::mutex> g(estado_->trava);
            --estado_->remetentes;
            estado_->atualizar_aviso();
        }
        estado_->mudou.notify_all();
        estado_.reset();
    }
    std::shared_ptr<detalhe::EstadoCanal<T>> estado_;
};

// The receiving end; dropping it makes every send fail.
template <class T>
class Receptor {
public:
    Receptor() = default;
    explicit Receptor(std::shared_ptr<detalhe::EstadoCanal<T>> e) : estado_(std::move(e)) {}
    Receptor(Receptor&& o) noexcept = default;
    Receptor& operator=(Receptor&& o) noexcept {
        soltar();
        estado_ = std::move(o.estado_);
        return *this;
    }
    ~Receptor() { soltar(); }

    // The next value, waiting at most `prazo`; nothing on time-out or once the channel is
    // empty and every sender has gone (see encerrado).
    std::optional<T> receber(std::chrono::milliseconds prazo) {
        if (!estado_) return std::nullopt;
        std::unique_lock<std::mutex> g(estado_->trava);
        estado_->mudou.wait_for(g, prazo, [&] { return !estado_->fila.empty() || estado_->remetentes == 0; });
        return tirar();
    }
    std::optional<T> tentar_receber() {
        if (!estado_) return std::nullopt;
        std::lock_guard<std::mutex> g(estado_->trava);
        return tirar();
    }
    // A descriptor (a Despertador's) that is readable while a value waits or the channel is
    // closed; it lives as long as this receiver. The same one on every call.
    Resultado<int> descritor_aviso() {
        if (!estado_) return Erro("receptor sem canal");
        std::lock_guard<std::mutex> g(estado_->trava);
        if (!estado_->aviso.valido()) {
            auto d = Despertador::criar();
            if (!d) return std::move(d).erro();
            estado_->aviso = std::move(d).valor();
            estado_->atualizar_aviso();
        }
        return estado_->aviso.descritor();
    }
    // Empty, and no sender is left to fill it.
    bool encerrado() const {
        if (!estado_) return true;
        std::lock_guard<std::mutex> g(estado_->trava);
        return estado_->fila.empty() && estado_->remetentes == 0;
    }

private:
    std::optional<T> tirar() {
        if (estado_->fila.empty()) return std::nullopt;
        // make_optional rather than the in-place constructor: at -O3 GCC 12 warns, wrongly,
        // that the moved variant's shared_ptr counts may be uninitialised.
        auto v = std::make_optional<T>(std::move(estado_->fila.front()));
        estado_->fila.pop_front();
        estado_->atualizar_aviso();
        estado_->mudou.notify_all();
        return v;
    }
    void soltar() {
        if (!estado_) return;
        {
            std::lock_guard<std::mutex> g(estado_->trava);
            estado_->receptor_vivo = false;
            estado_->fila.clear();
            estado_->fechar_aviso();
        }
        estado_->mudou.notify_all();
        estado_.reset();
    }
    std::shared_ptr<detalhe::EstadoCanal<T>> estado_;
};

template <class T>
std::pair<Remetente<T>, Receptor<T>> criar_canal(size_t capacidade) {
    auto e = std::make_shared<detalhe::EstadoCanal<T>>(capacidade);
    return {Remetente<T>(e), Receptor<T>(e)};
}

}  // namespace zarvo
