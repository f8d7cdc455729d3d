#include "conexao_x11.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace zarvo::x11 {

namespace {

// A registered display: its connection, or none while it is being closed, so that what
// closing a broken connection reports once more is dropped rather than handed to Xlib's
// defaults (which end the process).
struct Registro {
    Conexao* conexao = nullptr;
    uint64_t geracao = 0;
};

struct Estado {
    std::mutex mutex;
    std::map<Display*, Registro> displays;
    uint64_t geracoes = 0;
    XErrorHandler erro_anterior = nullptr;
    XIOErrorHandler io_anterior = nullptr;
};

// Never destroyed: Xlib may still report while the process exits.
Estado& estado() {
    static Estado* e = new Estado;
    return *e;
}

std::atomic<bool> pronto{false};

// One XOpenDisplay at a time: libXau, which finds the credentials, keeps static buffers.
std::mutex abertura;

int ao_erro_x(Display* d, XErrorEvent* e) {
    XErrorHandler anterior = nullptr;
    {
        Estado& s = estado();
        std::lock_guard<std::mutex> g(s.mutex);
        auto it = s.displays.find(d);
        if (it != s.displays.end()) {
            if (it->second.conexao) it->second.conexao->receber(*e);
            return 0;
        }
        anterior = s.erro_anterior;
    }
    // Not a display of ours: Xlib's own behaviour.
    return anterior ? anterior(d, e) : 0;
}

int ao_erro_io(Display* d) {
    XIOErrorHandler anterior = nullptr;
    {
        Estado& s = estado();
        std::lock_guard<std::mutex> g(s.mutex);
        auto it = s.displays.find(d);
        if (it != s.displays.end()) {
            if (it->second.conexao) it->second.conexao->marcar_perdida();
            return 0;
        }
        anterior = s.io_anterior;
    }
    return anterior ? anterior(d) : 0;
}

// After the I/O error handler Xlib calls the display's exit handler, whose default ends the
// process; ours returns, and Xlib then answers every later call on the display at once.
// Before the handlers Xlib takes the display's user lock (as XLockDisplay) for the thread
// that met the error, expecting the process to end: it is given back, or closing the display
// from any other thread would wait for ever.
void ao_sair_io(Display* d, void* dado) {
    static_cast<Conexao*>(dado)->marcar_perdida();
    XUnlockDisplay(d);
}

}  // namespace

Vazio iniciar() {
    static std::once_flag uma;
    static bool threads = false;
    std::call_once(uma, [] {
        threads = XInitThreads() != 0;
        Estado& s = estado();
        std::lock_guard<std::mutex> g(s.mutex);
        s.erro_anterior = XSetErrorHandler(ao_erro_x);
        s.io_anterior = XSetIOErrorHandler(ao_erro_io);
        pronto.store(true);
    });
    if (!threads) return Erro("XInitThreads falhou");
    return {};
}

std::string texto_erro(Display* d, int codigo) {
    char texto[256] = {};
    XGetErrorText(d, codigo, texto, sizeof texto);
    return texto[0] ? std::string(texto) : "erro X " + std::to_string(codigo);
}

Conexao::Conexao(Display* d, std::string dono, AoErro ao_erro)
    : d_(d), dono_(std::move(dono)), ao_erro_(std::move(ao_erro)) {}

Resultado<std::unique_ptr<Conexao>> Conexao::abrir(const std::string& nome, std::string dono, AoErro ao_erro) {
    if (!pronto.load()) return Erro("x11::iniciar nao foi chamado").contexto("abrindo o display para " + dono);
    Display* d = nullptr;
    {
        std::lock_guard<std::mutex> g(abertura);
        d = XOpenDisplay(nome.empty() ? nullptr : nome.c_str());
    }
    if (!d) {
        const char* visto = nome.empty() ? std::getenv("DISPLAY") : nome.c_str();
        return Erro("abrindo o display " + std::string(visto ? visto : "(sem DISPLAY)"));
    }
    std::unique_ptr<Conexao> c(new Conexao(d, std::move(dono), std::move(ao_erro)));
    XSetIOErrorExitHandler(d, ao_sair_io, c.get());
    Estado& s = estado();
    std::lock_guard<std::mutex> g(s.mutex);
    s.displays[d] = Registro{c.get(), ++s.geracoes};
    return c;
}

Conexao::~Conexao() {
    Estado& s = estado();
    uint64_t geracao = 0;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        auto it = s.displays.find(d_);
        if (it != s.displays.end() && it->second.conexao == this) {
            it->second.conexao = nullptr;
            geracao = it->second.geracao;
        }
    }
    XCloseDisplay(d_);
    // Another connection may have been given the same address meanwhile: only this one's
    // entry goes.
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.displays.find(d_);
    if (it != s.displays.end() && !it->second.conexao && it->second.geracao == geracao) s.displays.erase(it);
}

void Conexao::receber(const XErrorEvent& e) {
    int nenhum = 0;
    primeiro_erro_.compare_exchange_strong(nenhum, e.error_code);
    if (ao_erro_) {
        try {
            ao_erro_(d_, e);
        } catch (...) {
            // Nothing may unwind through Xlib.
        }
    }
    // Counted last, so whoever sees the count sees what the owner did with the error.
    erros_.fetch_add(1);
}

Vazio Conexao::verificar(const std::string& contexto) {
    if (!perdida()) XSync(d_, False);
    if (perdida()) return Erro("conexao com o servidor X perdida").contexto(contexto);
    if (const int codigo = tirar_erro()) return Erro(texto_erro(d_, codigo)).contexto(contexto);
    return {};
}

std::vector<Registrada> registradas() {
    Estado& s = estado();
    std::lock_guard<std::mutex> g(s.mutex);
    std::vector<Registrada> r;
    for (const auto& [d, reg] : s.displays) {
        if (reg.conexao) r.push_back({reg.conexao->dono(), d, reg.conexao->erros(), reg.conexao->perdida()});
    }
    return r;
}

}  // namespace zarvo::x11
