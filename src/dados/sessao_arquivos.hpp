// The session files of the data folder: sessao.json, the lock canal.lock, the ticket
// counter ultimo-ticket and the paths of resposta and encerrar.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "arquivo.hpp"
#include "erro.hpp"
#include "sessao.hpp"

namespace zarvo {

// The guard of canal.lock. Holding one means this holder created the file; letting go
// deletes it, but only while the file at the path is still the one this holder created.
// The guard keeps the file open so that its inode cannot be reused by a newer lock file
// while the guard lives, which makes the identity check sound.
class Tranca {
public:
    Tranca(std::filesystem::path caminho, arquivo::Descritor fd, dev_t dispositivo, ino_t inode);
    Tranca(const Tranca&) = delete;
    Tranca& operator=(const Tranca&) = delete;
    Tranca(Tranca&& o) noexcept;
    Tranca& operator=(Tranca&& o) noexcept;
    ~Tranca();

    // Releases now; afterwards the guard holds nothing.
    void soltar() noexcept;

private:
    std::filesystem::path caminho_;
    arquivo::Descritor fd_;
    dev_t dispositivo_ = 0;
    ino_t inode_ = 0;
    bool ativa_ = false;
};

class Arquivos {
public:
    static constexpr std::size_t LIMITE_SESSAO = 65536;
    // A lock older than this was left behind by a holder that died.
    static constexpr std::chrono::seconds TRANCA_VELHA{30};
    static constexpr std::chrono::seconds ESPERA_TRANCA{5};
    static constexpr std::chrono::milliseconds PAUSA_TRANCA{50};

    explicit Arquivos(std::filesystem::path pasta);

    const std::filesystem::path& pasta() const { return pasta_; }

    // The record, or nothing when the file is missing, unreadable, too large or refused.
    std::optional<Sessao> ler_sessao() const;
    // Replaces sessao.json; the caller holds the lock.
    Vazio gravar_sessao(const Sessao& s) const;
    // Takes canal.lock, waiting up to about 5 s; "abrindo tranca" or "tranca ocupada".
    Resultado<Tranca> abrir_tranca() const;
    // One try of abrir_tranca, without waiting: nothing while another holder has a fresh
    // lock (a stale one is taken over); "abrindo tranca" when the file cannot be made.
    Resultado<std::optional<Tranca>> tentar_tranca() const;
    // Advances ultimo-ticket past the counter and the current record's ticket.
    Resultado<uint32_t> proximo_ticket(const std::optional<Sessao>& atual) const;

    std::filesystem::path caminho_sessao() const { return pasta_ / "sessao.json"; }
    std::filesystem::path caminho_tranca() const { return pasta_ / "canal.lock"; }
    std::filesystem::path caminho_ticket() const { return pasta_ / "ultimo-ticket"; }
    std::filesystem::path caminho_resposta() const { return pasta_ / "resposta"; }
    std::filesystem::path caminho_encerrar() const { return pasta_ / "encerrar"; }

private:
    std::filesystem::path pasta_;
};

namespace sessao {

// The counter in the text of ultimo-ticket: trimmed Unicode white space, then an optional
// "+" and decimal digits up to 4294967295; anything else (or text that is not UTF-8) is 0.
uint32_t numero_do_contador(std::string_view conteudo);

}  // namespace sessao

}  // namespace zarvo
