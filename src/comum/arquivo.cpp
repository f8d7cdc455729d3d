#include "arquivo.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

Vazio gravar_atomico(const std::filesystem::path& alvo, std::string_view conteudo, mode_t modo) {
    const auto temporario = caminho_temporario(alvo);
    auto falha_temp = [&](int numero) {
        return Erro::do_sistema(numero).contexto("gravando " + texto::exibir(temporario));
    };
    Descritor fd(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                        modo));
    if (!fd.valido()) return falha_temp(errno);
    if ((modo & 077) == 0 && ::fchmod(fd.get(), modo) != 0) return falha_temp(errno);
    if (auto r = escrever_tudo(fd.get(), conteudo); !r) {
        return std::move(r).erro().contexto("gravando " + texto::exibir(temporario));
    }
    if (::close(fd.soltar()) != 0) return falha_temp(errno);
    if (::rename(temporario.c_str(), alvo.c_str()) != 0) {
        return Erro::do_sistema(errno).contexto("gravando " + texto::exibir(alvo));
    }
    return {};
}

void remover(const std::filesystem::path& caminho) noexcept { (void)::unlink(caminho.c_str()); }

std::optional<std::chrono::system_clock::time_point> hora_modificacao(
    const std::filesystem::path& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace zarvo::arquivo
