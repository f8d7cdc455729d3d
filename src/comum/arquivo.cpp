#include "arquivo.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "texto.hpp"

namespace zarvo::arquivo {

Descritor& Descritor::operator=(Descritor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.soltar();
    }
    return *this;
}

Descritor::~Descritor() {
    if (fd_ >= 0) ::close(fd_);
}

Resultado<std::string> ler_limitado(const std::filesystem::path& caminho, std::size_t limite) {
    // O_NONBLOCK so that a FIFO planted under a data file's name cannot hang the reader.
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valido()) return Erro::do_sistema(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Erro::do_sistema(errno);
    if (S_ISDIR(st.st_mode)) return Erro::do_sistema(EISDIR);
    if (!S_ISREG(st.st_mode)) return Erro("nao e um arquivo comum");
    std::string dados;
    dados.resize(limite + 1);
    std::size_t lidos = 0;
    while (lidos < dados.size()) {
        const ssize_t n = ::read(fd.get(), dados.data() + lidos, dados.size() - lidos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Erro::do_sistema(errno);
        }
        if (n == 0) break;
        lidos += static_cast<std::size_t>(n);
    }
    if (lidos > limite) return Erro("maior que " + std::to_string(limite) + " bytes");
    dados.resize(lidos);
    return dados;
}

std::filesystem::path caminho_temporario(const std::filesystem::path& alvo) {
    const std::string nome = alvo.filename().native();
    const auto ponto = nome.rfind('.');
    std::string novo;
    if (ponto == std::string::npos || ponto == 0) {
        novo = nome + ".tmp";
    } else {
        novo = nome.substr(0, ponto) + ".tmp";
    }
    return alvo.parent_path() / novo;
}

Vazio escrever_tudo(int fd, std::string_view conteudo) {
    std::size_t feito = 0;
    while (feito < conteudo.size()) {
        const ssize_t n = ::write(fd, conteudo.data() + feito, conteudo.size() - feito);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Erro::do_sistema(errno);
        }
        if (n == 0) return Erro::do_sistema(EIO);
        feito += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// A name that a write replaces must hold a regular file, or nothing: a FIFO, a device, a
// folder or a symbolic link there is not this program's to replace.
Vazio conferir_alvo(const std::filesystem::path& caminho) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0) return errno == ENOENT ? Vazio() : Vazio(Erro::do_sistema(errno));
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return Erro::do_sistema(EISDIR);
    if (S_ISLNK(st.st_mode)) return Erro::do_sistema(ELOOP);
    return Erro("nao e um arquivo comum");
}

// The file at `caminho` made afresh: what stood there is removed (its other names, or the
// target of a link, are left alone), then a new file is created exclusively, so that no
// FIFO, device or link planted under the name is ever opened. A folder in the way stays
// and fails the call.
Resultado<Descritor> criar_do_zero(const std::filesystem::path& caminho, mode_t modo) {
    if (::unlink(caminho.c_str()) != 0 && errno != ENOENT) return Erro::do_sistema(errno);
    Descritor fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, modo));
    if (!fd.valido()) return Erro::do_sistema(errno);
    return fd;
}

Vazio encher(Descritor fd, std::string_view conteudo) {
    if (auto r = escrever_tudo(fd.get(), conteudo); !r) return r;
    if (::close(fd.soltar()) != 0) return Erro::do_sistema(errno);
    return {};
}

Resultado<std::optional<Descritor>> travar(Descritor fd, std::chrono::milliseconds espera,
                                           std::chrono::milliseconds pausa) {
    const auto prazo = std::chrono::steady_clock::now() + espera;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<Descritor>(std::move(fd));
        if (errno != EWOULDBLOCK && errno != EINTR) return Erro::do_sistema(errno);
        if (std::chrono::steady_clock::now() >= prazo) return std::optional<Descritor>();
        std::this_thread::sleep_for(pausa);
    }
}

}  // namespace

Vazio gravar_atomico(const std::filesystem::path& alvo, std::string_view conteudo, mode_t modo) {
    const auto temporario = caminho_temporario(alvo);
    // Checked first, so that a refused target leaves the folder as it was.
    if (auto r = conferir_alvo(alvo); !r) return std::move(r).erro().contexto("gravando " + texto::exibir(alvo));
    auto fd = criar_do_zero(temporario, modo);
    Vazio escrito = fd ? encher(std::move(fd).valor(), conteudo) : Vazio(std::move(fd).erro());
    if (!escrito) return std::move(escrito).erro().contexto("gravando " + texto::exibir(temporario));
    if (::rename(temporario.c_str(), alvo.c_str()) != 0) {
        return Erro::do_sistema(errno).contexto("gravando " + texto::exibir(alvo));
    }
    return {};
}

Vazio gravar_direto(const std::filesystem::path& caminho, std::string_view conteudo, mode_t modo) {
    if (auto r = conferir_alvo(caminho); !r) return r;
    auto fd = criar_do_zero(caminho, modo);
    if (!fd) return std::move(fd).erro();
    return encher(std::move(fd).valor(), conteudo);
}

Resultado<Descritor> abrir_para_acrescentar(const std::filesystem::path& caminho, mode_t modo) {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    Descritor fd(::open(caminho.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, modo));
    if (!fd.valido()) return Erro::do_sistema(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Erro::do_sistema(errno);
    if (!S_ISREG(st.st_mode)) return Erro("nao e um arquivo comum");
    if (st.st_nlink > 1) return Erro("arquivo com mais de um nome");
    return fd;
}

std::optional<Momento> hora_modificacao(const std::filesystem::path& caminho) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0) return std::nullopt;
    return momento_de(st.st_mtim);
}

Resultado<std::optional<Descritor>> travar_pasta(const std::filesystem::path& pasta,
                                                 std::chrono::milliseconds espera,
                                                 std::chrono::milliseconds pausa) {
    // The empty path is the current folder.
    const char* nome = pasta.empty() ? "." : pasta.c_str();
    Descritor fd(::open(nome, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valido()) return Erro::do_sistema(errno);
    return travar(std::move(fd), espera, pausa);
}

Resultado<std::optional<Descritor>> travar_arquivo(const std::filesystem::path& caminho,
                                                   std::chrono::milliseconds espera,
                                                   std::chrono::milliseconds pausa) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.valido()) return Erro::do_sistema(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Erro::do_sistema(errno);
    if (!S_ISREG(st.st_mode)) return Erro("nao e um arquivo comum");
    return travar(std::move(fd), espera, pausa);
}

}  // namespace zarvo::arquivo
