#include "diario_arquivo.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <winpr/wlog.h>

#include "arquivo.hpp"
#include "texto.hpp"

namespace zarvo::diario {

namespace {

// Plain numbers and booleans stand as they are; everything else is shown as a quoted text.
bool valor_simples(std::string_view v) {
    if (v == "true" || v == "false") return true;
    std::size_t i = 0;
    if (i < v.size() && v[i] == '-') ++i;
    const std::size_t inicio = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == inicio) return false;
    if (i < v.size() && v[i] == '.') {
        const std::size_t fracao = ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == fracao) return false;
    }
    return i == v.size();
}

void acrescentar_escapado(std::string& r, std::string_view v) { texto::acrescentar_visivel(r, v); }

void entre_aspas(std::string& r, std::string_view v) {
    r += '"';
    texto::acrescentar_visivel(r, v, "\"\\");
    r += '"';
}

const char* rotulo(Nivel n) {
    switch (n) {
        case Nivel::Trace: return "TRACE";
        case Nivel::Debug: return "DEBUG";
        case Nivel::Info: return " INFO";
        case Nivel::Warn: return " WARN";
        case Nivel::Error: return "ERROR";
    }
    return "ERROR";
}

Nivel nivel_wlog(DWORD n) {
    switch (n) {
        case WLOG_TRACE: return Nivel::Trace;
        case WLOG_DEBUG: return Nivel::Debug;
        case WLOG_INFO: return Nivel::Info;
        case WLOG_WARN: return Nivel::Warn;
        default: return Nivel::Error;
    }
}

// FreeRDP's messages, with the layout "%mn" giving the logger's tag as the prefix.
BOOL mensagem_wlog(const wLogMessage* m) {
    if (!m || m->Level < WLOG_INFO || m->Level >= WLOG_OFF) return TRUE;
    const char* tag = m->PrefixString ? m->PrefixString : "freerdp";
    escrever(nivel_wlog(m->Level), tag, m->TextString ? m->TextString : "");
    return TRUE;
}

BOOL ignorar_wlog(const wLogMessage*) { return TRUE; }

void encaminhar_wlog() {
    wLog* raiz = WLog_GetRoot();
    if (!raiz) return;
    // Below INFO FreeRDP dumps packets, which can hold credentials.
    WLog_SetLogLevel(raiz, WLOG_INFO);
    if (!WLog_SetLogAppenderType(raiz, WLOG_APPENDER_CALLBACK)) return;
    wLogAppender* apendice = WLog_GetLogAppender(raiz);
    if (!apendice) return;
    static wLogCallbacks chamadas{ignorar_wlog, ignorar_wlog, mensagem_wlog, ignorar_wlog};
    if (!WLog_ConfigureAppender(apendice, "callbacks", &chamadas)) return;
    if (wLogLayout* layout = WLog_GetLogLayout(raiz)) WLog_Layout_SetPrefixFormat(raiz, layout, "%mn");
    WLog_OpenAppender(raiz);
}

std::atomic<bool> instalado{false};

}  // namespace

std::string escapar(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    acrescentar_escapado(r, texto);
    return r;
}

EscritorLinhas::EscritorLinhas(arquivo::Descritor fd, Escrita escrita)
    : fd_(std::move(fd)), escrita_(std::move(escrita)) {
    if (!escrita_) escrita_ = [](int d, const char* dados, std::size_t n) { return ::write(d, dados, n); };
}

void EscritorLinhas::escrever(std::string_view linha) {
    std::lock_guard<std::mutex> g(mutex_);
    // What a line cut short left behind is ended first, in the same write, so the next
    // event starts a line of its own; only then is the line copied.
    std::string emendada;
    if (cortada_) {
        emendada.reserve(linha.size() + 1);
        emendada += '\n';
        emendada += linha;
    }
    const std::string_view saida = cortada_ ? std::string_view(emendada) : linha;
    const ssize_t n = escrita_(fd_.get(), saida.data(), saida.size());
    const int e = errno;
    // Nothing written leaves things as they were; a piece leaves a line open unless it
    // ended with a line feed.
    if (n > 0) cortada_ = saida[static_cast<std::size_t>(n) - 1] != '\n';
    if (n == static_cast<ssize_t>(saida.size())) return;
    const std::string aviso = "zarvo-agente: linha do agente.log perdida: " +
                              (n < 0 ? texto_do_sistema(e) : std::string("escrita incompleta")) + "\n";
    (void)!::write(STDERR_FILENO, aviso.data(), aviso.size());
}

void rodar_se_grande(const std::filesystem::path& caminho) noexcept {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return;
    if (static_cast<std::uintmax_t>(st.st_size) <= LIMITE_ROTACAO) return;
    std::filesystem::path antigo = caminho;
    antigo += ".1";
    (void)::rename(caminho.c_str(), antigo.c_str());
}

std::string formatar_linha(std::optional<timespec> hora, Nivel nivel, std::string_view alvo,
                           std::string_view mensagem, const Campos& campos) {
    std::string r;
    struct tm t {};
    if (hora && ::gmtime_r(&hora->tv_sec, &t)) {
        char b[64];
        std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(hora->tv_nsec / 1000));
        r += b;
    } else {
        r += "<unknown time>";
    }
    r += ' ';
    r += rotulo(nivel);
    r += ' ';
    // Any text of the line may hold bytes from the wire (FreeRDP logs parts of what clients
    // send), so every one goes through the escape of the quoted values: a line stays one line.
    acrescentar_escapado(r, alvo);
    r += ": ";
    acrescentar_escapado(r, mensagem);
    for (const auto& c : campos) {
        r += ' ';
        acrescentar_escapado(r, c.nome);
        r += '=';
        if (valor_simples(c.valor)) {
            acrescentar_escapado(r, c.valor);
        } else {
            entre_aspas(r, c.valor);
        }
    }
    r += '\n';
    return r;
}

void iniciar_log(const std::filesystem::path& pasta) noexcept {
    try {
        const auto caminho = pasta / "agente.log";
        rodar_se_grande(caminho);
        // A FIFO, a link or a second name planted at agente.log is refused at once: the
        // agent then runs without a log rather than wait for a reader.
        auto fd = arquivo::abrir_para_acrescentar(caminho, 0600);
        if (!fd) return;
        if (instalado.exchange(true)) return;
        auto a = std::make_shared<EscritorLinhas>(std::move(fd).valor());
        definir_destino([a](Nivel nivel, std::string_view alvo, std::string_view mensagem, const Campos& campos) {
            std::optional<timespec> hora;
            timespec agora {};
            if (::clock_gettime(CLOCK_REALTIME, &agora) == 0) hora = agora;
            a->escrever(formatar_linha(hora, nivel, alvo, mensagem, campos));
        });
        encaminhar_wlog();
    } catch (...) {
        // Out of memory at start: the agent runs without a log.
    }
}

void encerrar_log() noexcept {
    definir_destino({});
    instalado.store(false);
}

}  // namespace zarvo::diario
