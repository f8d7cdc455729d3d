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
    try {
        // Every deletion of canal.lock, this one and a takeover's, is made under a flock of
        // the folder, so that a takeover's judgement and its deletion see the same file. A
        // folder that cannot be locked at all is released as before; one whose flock stays
        // taken keeps the file, which goes stale and is taken over.
        auto pasta = arquivo::travar_pasta(caminho_.parent_path(), Arquivos::ESPERA_TRANCA, std::chrono::milliseconds(1));
        if (!pasta || *pasta) {
            // A holder that kept the lock too long may have lost it to another process; that
            // process's lock file is not ours to delete.
            struct stat st {};
            if (::lstat(caminho_.c_str(), &st) == 0 && st.st_dev == dispositivo_ && st.st_ino == inode_) {
                (void)::unlink(caminho_.c_str());
            }
        }
    } catch (...) {
        // Out of memory: the file stays and goes stale.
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
    return arquivo::gravar_atomico(caminho_sessao(), sessao::para_json(s));
}

namespace {

// True when the lock file is older than the staleness limit by the wall clock. A time
// in the future, or one that cannot be read, is never stale.
bool tranca_velha(const std::filesystem::path& caminho) {
    const auto escrita = arquivo::hora_modificacao(caminho);
    return escrita && intervalo(*escrita, agora_momento()) > Arquivos::TRANCA_VELHA;
}

// Deletes a stale lock so that the caller may create its own. Two waiters can judge the
// same file stale; if each deleted what stood at the name, the later one could delete the
// lock that the earlier one had meanwhile created, and both would hold it. So the lock is
// judged again and deleted under a flock of the folder, which the release takes too: while
// it is held no other deletion can happen, so the name still holds the judged file.
bool tomar_velha(const std::filesystem::path& caminho) {
    if (!tranca_velha(caminho)) return false;
    auto pasta = arquivo::travar_pasta(caminho.parent_path(), std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    if (pasta && !*pasta) return false;  // another process is deciding or releasing: next try
    // A folder that cannot be locked at all (no read permission) is judged without the flock.
    return tranca_velha(caminho) && ::unlink(caminho.c_str()) == 0;
}

}  // namespace

Resultado<std::optional<Tranca>> Arquivos::tentar_tranca() const {
    const auto caminho = caminho_tranca();
    for (;;) {
        arquivo::Descritor fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
        if (fd.valido()) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) {
                const int e = errno;
                (void)::unlink(caminho.c_str());
                return Erro::do_sistema(e).contexto("abrindo tranca");
            }
            return std::optional<Tranca>(Tranca(caminho, std::move(fd), st.st_dev, st.st_ino));
        }
        if (errno != EEXIST) return Erro::do_sistema(errno).contexto("abrindo tranca");
        // A stale lock is deleted and the file made again at once.
        if (!tomar_velha(caminho)) return std::optional<Tranca>();
    }
}

Resultado<Tranca> Arquivos::abrir_tranca() const {
    const auto prazo = std::chrono::steady_clock::now() + ESPERA_TRANCA;
    for (;;) {
        auto t = tentar_tranca();
        if (!t) return std::move(t).erro();
        if (*t) return std::move(**t);
        if (std::chrono::steady_clock::now() > prazo) return Erro("tranca ocupada");
        std::this_thread::sleep_for(PAUSA_TRANCA);
    }
}

Resultado<uint32_t> Arquivos::proximo_ticket(const std::optional<Sessao>& atual) const {
    uint32_t numero = 0;
    if (auto conteudo = arquivo::ler_limitado(caminho_ticket(), arquivo::LIMITE_PADRAO)) {
        numero = sessao::numero_do_contador(*conteudo);
    }
    if (atual && atual->ticket > numero) numero = atual->ticket;
    const uint32_t novo = numero + 1;  // wraps from 4294967295 to 0 by design
    if (auto r = arquivo::gravar_atomico(caminho_ticket(), std::to_string(novo) + "\n"); !r) {
        return std::move(r).erro();
    }
    return novo;
}

namespace sessao {

uint32_t numero_do_contador(std::string_view conteudo) {
    if (!texto::utf8_valido(conteudo)) return 0;
    return texto::ler_u32(texto::aparar(conteudo)).value_or(0);
}

}  // namespace sessao

}  // namespace zarvo
