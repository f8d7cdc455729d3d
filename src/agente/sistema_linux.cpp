#include "sistema_linux.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>

#include "arquivo.hpp"
#include "caixa_x11.hpp"
#include "texto.hpp"

namespace zarvo::sistema_linux {

namespace {
std::atomic<bool> TEM_CONSOLE{false};
// /proc/locks holds one short line per lock of the whole system.
constexpr std::size_t LIMITE_LISTA_TRAVAS = 4 * 1024 * 1024;
}  // namespace

void preparar_processo() {
    std::signal(SIGPIPE, SIG_IGN);
    const int modo = ::fcntl(STDOUT_FILENO, F_GETFL);
    const bool escrevivel = modo != -1 && ((modo & O_ACCMODE) == O_WRONLY || (modo & O_ACCMODE) == O_RDWR);
    TEM_CONSOLE.store(escrevivel);
    // A closed standard descriptor would be taken by the next file opened (agente.log, the
    // lock), and the banner or an error line would then land in it.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int nulo = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (nulo >= 0 && nulo != fd) ::close(nulo);
        }
    }
}

Resultado<arquivo::Descritor> tomar_sinais_de_parada() {
    sigset_t parada;
    sigemptyset(&parada);
    sigaddset(&parada, SIGTERM);
    sigaddset(&parada, SIGINT);
    if (const int e = ::pthread_sigmask(SIG_BLOCK, &parada, nullptr); e != 0) {
        return Erro::do_sistema(e).contexto("bloqueando SIGTERM e SIGINT");
    }
    struct sigaction ignorar {};
    ignorar.sa_handler = SIG_IGN;
    sigemptyset(&ignorar.sa_mask);
    if (::sigaction(SIGHUP, &ignorar, nullptr) != 0) return Erro::do_sistema(errno).contexto("ignorando SIGHUP");
    arquivo::Descritor fd(::signalfd(-1, &parada, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd.valido()) return Erro::do_sistema(errno).contexto("signalfd");
    return fd;
}

std::string sinal_recebido(int fd) {
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return {};
    if (info.ssi_signo == SIGTERM) return "SIGTERM";
    if (info.ssi_signo == SIGINT) return "SIGINT";
    return std::to_string(info.ssi_signo);
}

bool tem_console() { return TEM_CONSOLE.load(); }

bool saida_e_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::filesystem::path caminho_instancia(const char* pasta_runtime, unsigned uid, const char* display) {
    std::filesystem::path pasta = "/tmp";
    if (pasta_runtime && pasta_runtime[0] == '/') pasta = pasta_runtime;
    std::string d = display && display[0] ? display : "sem-display";
    // ":0" and ":0.0" are the same display.
    if (const auto dois_pontos = d.rfind(':'); dois_pontos != std::string::npos) {
        if (const auto ponto = d.find('.', dois_pontos); ponto != std::string::npos) d.erase(ponto);
    }
    std::string nome = "zarvo-agente-" + std::to_string(uid) + "-";
    for (char c : d) {
        const bool simples = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-';
        nome += simples ? c : '_';
    }
    return pasta / (nome + ".lock");
}

Resultado<bool> instancia_unica() {
    const auto caminho = caminho_instancia(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(), std::getenv("DISPLAY"));
    const std::string nome = texto::exibir(caminho);
    arquivo::Descritor fd(::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valido()) return Erro::do_sistema(errno).contexto("abrindo " + nome);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Erro::do_sistema(errno).contexto("abrindo " + nome);
    // In a shared /tmp someone else could have placed the file first.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Erro("nao e um arquivo deste usuario").contexto(nome);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        return Erro::do_sistema(errno).contexto("travando " + nome);
    }
    // Held for the process's life; the kernel lets go when it ends.
    (void)fd.soltar();
    return true;
}

bool flock_listado(std::string_view proc_locks, unsigned maior, unsigned menor, uint64_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; a waiter's line has "->" after
    // the number. Device numbers in hex, the inode in decimal.
    std::istringstream in{std::string(proc_locks)};
    for (std::string linha; std::getline(in, linha);) {
        std::istringstream campos(linha);
        std::string numero, tipo, modo, acesso, pid, arquivo;
        if (!(campos >> numero >> tipo >> modo >> acesso >> pid >> arquivo) || tipo != "FLOCK") continue;
        unsigned long a = 0, b = 0;
        unsigned long long i = 0;
        char fim = 0;
        if (std::sscanf(arquivo.c_str(), "%lx:%lx:%llu%c", &a, &b, &i, &fim) != 3) continue;
        if (a == maior && b == menor && i == inode) return true;
    }
    return false;
}

Resultado<bool> unico_na_pasta(const std::filesystem::path& pasta) {
    const auto caminho = pasta / ARQUIVO_TRAVA_PASTA;
    const std::string nome = texto::exibir(caminho);
    auto trava = arquivo::travar_arquivo(caminho, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    if (!trava) {
        struct stat st {};
        if (trava.erro().numero() == EACCES && ::lstat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Only its owner (and root) may open it: its agent is seen through the kernel's list.
            auto lista = arquivo::ler_limitado("/proc/locks", LIMITE_LISTA_TRAVAS);
            if (lista && flock_listado(*lista, ::major(st.st_dev), ::minor(st.st_dev), st.st_ino)) return false;
        }
        return std::move(trava).erro().contexto("travando " + nome);
    }
    if (!*trava) return false;
    // Held for the process's life; the kernel lets go when it ends.
    (void)trava->value().soltar();
    return true;
}

void avisar_erro(std::string_view texto) {
    if (tem_console()) return;
    caixa_x11::mostrar("Zarvo agente", texto);
}

}  // namespace zarvo::sistema_linux
