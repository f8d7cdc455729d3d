#include "marca_no_ar.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "arquivo.hpp"
#include "diario.hpp"
#include "texto.hpp"

namespace zarvo {

// Shared by the marker and its thread. The thread rewrites only under the mutex and after
// seeing `vivo`, so once the marker has deleted the file no late rewrite brings it back.
struct MarcaNoAr::Compartilhado {
    std::mutex mutex;
    std::condition_variable acordar;
    bool vivo = true;
};

namespace {

void batimento_no_ar(std::filesystem::path caminho, std::string texto,
                     std::shared_ptr<MarcaNoAr::Compartilhado> c, std::chrono::milliseconds intervalo) {
    std::unique_lock<std::mutex> g(c->mutex);
    while (true) {
        c->acordar.wait_for(g, intervalo, [&] { return !c->vivo; });
        if (!c->vivo) return;
        // A failed rewrite is tried again next round; the file just ages meanwhile.
        (void)arquivo::gravar_atomico(caminho, texto);
    }
}

}  // namespace

std::string texto_no_ar(uint32_t pid, bool trava) {
    return "{\"pid\":" + std::to_string(pid) + ",\"trava\":" + (trava ? "true" : "false") + "}";
}

Resultado<MarcaNoAr> MarcaNoAr::criar(const std::filesystem::path& pasta, bool trava,
                                      std::chrono::milliseconds intervalo) {
    auto caminho = pasta / "no-ar";
    std::string texto = texto_no_ar(static_cast<uint32_t>(::getpid()), trava);
    // The first write is a plain one, made afresh like every write of the data folder.
    if (auto r = arquivo::gravar_direto(caminho, texto); !r) {
        return std::move(r).erro().contexto("criando " + texto::exibir(caminho));
    }
    diario::info("zarvo_agente", "agente no ar", {{"trava", trava ? "true" : "false"}});
    auto c = std::make_shared<Compartilhado>();
    try {
        std::thread t(batimento_no_ar, caminho, std::move(texto), c, intervalo);
        pthread_setname_np(t.native_handle(), "no-ar");
        t.detach();
    } catch (const std::system_error& e) {
        return Erro(e.code().message());
    } catch (const std::exception& e) {
        return Erro(e.what());
    }
    return MarcaNoAr(std::move(caminho), std::move(c));
}

void MarcaNoAr::soltar() noexcept {
    if (!vivo_) return;
    {
        std::lock_guard<std::mutex> g(vivo_->mutex);
        vivo_->vivo = false;
        arquivo::remover(caminho_);
    }
    vivo_->acordar.notify_all();
    vivo_.reset();
}

MarcaNoAr& MarcaNoAr::operator=(MarcaNoAr&& o) noexcept {
    if (this != &o) {
        soltar();
        caminho_ = std::move(o.caminho_);
        vivo_ = std::move(o.vivo_);
    }
    return *this;
}

MarcaNoAr::~MarcaNoAr() { soltar(); }

}  // namespace zarvo
