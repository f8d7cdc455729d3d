#include "sessao_arquivos.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "arquivo.hpp"
#include "texto.hpp"

namespace zarvo {

Tranca::Tranca(std::filesystem::path caminho, arquivo::Descritor fd, dev_t dispositivo, ino_t inode)
    : caminho_(std::move(caminho)), fd_(std::move(fd)), dispositivo_(dispositivo), inode_(inode), ativa_(true) {}

Tranca::Tranca(Tranca&& o) noexcept
    : caminho_(std::move(o.caminho_)),
      fd_(std::move(o.fd_)),
      dispositivo_(o.dispositivo_),
      inode_(o.inode_),
      ativa_(o.ativa_) {
    o.ativa_ = false;
}

Tranca& Tranca::operator=(Tranca&& o) noexcept {
    if (this != &o) {
        soltar();
        caminho_ = std::move(o.caminho_);
        fd_ = std::move(o.fd_);
        dispositivo_ = o.dispositivo_;
        inode_ = o.inode_;
        ativa_ = o.ativa_;
        o.ativa_ = false;
    }
    return *this;
}

Tranca::~Tranca() { soltar(); }

void Tranca::soltar() noexcept {
    if (!ativa_) return;
    ativa_ = false;
    // A holder that kept the lock too long may have lost it to another process; that
    // process's lock file is not ours to delete.
    struct stat st {};
    if (::lstat(caminho_.c_str(), &st) == 0 && st.st_dev == dispositivo_ && st.st_ino == inode_) {
        (void)::unlink(caminho_.c_str());
    }
    fd_ = arquivo::Descritor();
}

Arquivos::Arquivos(std::filesystem::path pasta) : pasta_(std::move(pasta)) {}

std::optional<Sessao> Arquivos::ler_sessao() const {
    auto conteudo = arquivo::ler_limitado(caminho_sessao(), LIMITE_SESSAO);
    if (!conteudo) return std::nullopt;
    return sessao::de_json(*conteudo);
}

Vazio Arquivos::gravar_sessao(const Sessao& s) const {
    return sessao::gravar_atomico(caminho_sessao(), sessao::para_json(s));
}

namespace {

// True when the lock file is older than the staleness limit by the wall clock. A time
// in the future, or one that cannot be read, is never stale.
bool tranca_velha(const std::filesystem::path& caminho) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0) return false;
    using namespace std::chrono;
    const auto escrita = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    return system_clock::now() - escrita > Arquivos::TRANCA_VELHA;
}

}  // namespace

Resultado<Tranca> Arquivos::abrir_tranca() const {
    const auto caminho = caminho_tranca();
    const auto prazo = std::chrono::steady_clock::now() + ESPERA_TRANCA;
    for (;;) {
        arquivo::Descritor fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
        if (fd.valido()) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) {
                const int e = errno;
                (void)::unlink(caminho.c_str());
                return Erro::do_sistema(e).contexto("abrindo tranca");
            }
            return Tranca(caminho, std::move(fd), st.st_dev, st.st_ino);
        }
        if (errno != EEXIST) return Erro::do_sistema(errno).contexto("abrindo tranca");
        if (tranca_velha(caminho) && ::unlink(caminho.c_str()) == 0) continue;
        if (std::chrono::steady_clock::now() > prazo) return Erro("tranca ocupada");
        std::this_thread::sleep_for(PAUSA_TRANCA);
    }
}

Resultado<uint32_t> Arquivos::proximo_ticket(const std::optional<Sessao>& atual) const {
    uint32_t numero = 0;
    if (auto conteudo = arquivo::ler_limitado(caminho_ticket(), arquivo::LIMITE_PADRAO);
        conteudo && texto::utf8_valido(*conteudo)) {
        numero = texto::ler_u32(texto::aparar(*conteudo)).value_or(0);
    }
    if (atual && atual->ticket > numero) numero = atual->ticket;
    const uint32_t novo = numero + 1;  // wraps from 4294967295 to 0 by design
    if (auto r = sessao::gravar_atomico(caminho_ticket(), std::to_string(novo) + "\n"); !r) {
        return std::move(r).erro();
    }
    return novo;
}

}  // namespace zarvo
