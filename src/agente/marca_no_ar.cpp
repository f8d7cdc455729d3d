#include "marca_no_ar.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "arquivo.hpp"
#include "dados.hpp"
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

constexpr const char* ALVO = "zarvo_agente";

void batimento_no_ar(std::filesystem::path caminho, std::string texto,
                     std::shared_ptr<MarcaNoAr::Compartilhado> c, std::chrono::milliseconds intervalo,
                     MarcaNoAr::Regravacao regravar) {
    // While rewrites fail the file ages, and 30 s on the channel calls this agent gone:
    // the log says when that starts and when it ends, not at every round.
    bool falhando = false;
    std::unique_lock<std::mutex> g(c->mutex);
    while (true) {
        c->acordar.wait_for(g, intervalo, [&] { return !c->vivo; });
        if (!c->vivo) return;
        // A failed rewrite is tried again next round.
        auto r = regravar ? regravar(caminho, texto) : arquivo::gravar_atomico(caminho, texto);
        if (!r && !falhando) {
            diario::aviso(ALVO, "no-ar nao foi renovado: " + r.erro().texto());
        } else if (r && falhando) {
            diario::info(ALVO, "no-ar renovado de novo");
        }
        falhando = !r;
    }
}

}  // namespace

std::string texto_no_ar(uint32_t pid, bool trava) {
    return "{\"pid\":" + std::to_string(pid) + ",\"trava\":" + (trava ? "true" : "false") + "}";
}

Resultado<MarcaNoAr> MarcaNoAr::criar(const std::filesystem::path& pasta, bool trava,
                                      std::chrono::milliseconds intervalo, Regravacao regravar) {
    auto caminho = pasta / "no-ar";
    std::string texto = texto_no_ar(static_cast<uint32_t>(::getpid()), trava);
    // The first write is a plain one, made afresh like every write of the data folder.
    if (auto r = arquivo::gravar_direto(caminho, texto); !r) {
        return std::move(r).erro().contexto("criando " + texto::exibir(caminho));
    }
    diario::info(ALVO, "agente no ar", {{"trava", trava ? "true" : "false"}});
    auto c = std::make_shared<Compartilhado>();
    try {
        std::thread t(batimento_no_ar, caminho, std::move(texto), c, intervalo, std::move(regravar));
        pthread_setname_np(t.native_handle(), "no-ar");
        t.detach();
    } catch (const std::system_error& e) {
        return Erro(e.code().message());
    } catch (const std::exception& e) {
        return Erro(e.what());
    }
    return MarcaNoAr(std::move(caminho), std::move(c));
}

namespace {

// Under the mutex, so no rewrite can follow the deletion; only once, so a file that the
// marker no longer owns is never deleted.
void retirar(MarcaNoAr::Compartilhado& c, const std::filesystem::path& caminho) noexcept {
    {
        std::lock_guard<std::mutex> g(c.mutex);
        if (!c.vivo) return;
        c.vivo = false;
        remover_arquivo(caminho);
    }
    c.acordar.notify_all();
}

}  // namespace

std::function<void()> MarcaNoAr::retirada() const {
    return [c = vivo_, caminho = caminho_]() noexcept {
        if (c) retirar(*c, caminho);
    };
}

void MarcaNoAr::soltar() noexcept {
    if (!vivo_) return;
    retirar(*vivo_, caminho_);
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
