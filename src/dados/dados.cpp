/*
 * Finds and creates the data folder, building each level of the path in turn with mkdir and giving
 * the last level private mode; it also deletes files while ignoring the outcome.
 */
#include "dados.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "texto.hpp"

namespace zarvo::dados {

namespace {

bool e_pasta(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, with the last level private. Returns 0 or an errno.
int criar_pastas(std::filesystem::path alvo) {
    // A trailing separator leaves an empty last element, and dropping it lets the real last folder
    // get 0700; e.g. a/b/ becomes a/b.
    if (!alvo.has_filename() && alvo.has_parent_path()) alvo = alvo.parent_path();  // "a/b/"
    std::filesystem::path parcial;
    for (auto it = alvo.begin(); it != alvo.end(); ++it) {
        parcial /= *it;
        const bool ultimo = std::next(it) == alvo.end();
        if (::mkdir(parcial.c_str(), ultimo ? 0700 : 0755) == 0) continue;
        const int e = errno;
        // A folder that already exists at any level is accepted, while an existing non-folder
        // there returns EEXIST.
        if (e == EEXIST && e_pasta(parcial)) continue;
        return e;
    }
    return 0;
}

}  // namespace

Resultado<std::filesystem::path> pasta() {
    std::filesystem::path caminho;
    if (const char* z = std::getenv("ZARVO_PASTA")) {
        caminho = z;
        // The empty path is the current directory: there is nothing to create.
        if (caminho.empty()) return caminho;
    } else if (const char* pd = std::getenv("ProgramData")) {
        caminho = std::filesystem::path(pd) / "Zarvo";
    } else {
        return Erro("ProgramData nao definido");
    }
    if (const int e = criar_pastas(caminho); e != 0) {
        return Erro::do_sistema(e).contexto("criando " + texto::exibir(caminho));
    }
    return caminho;
}

}  // namespace zarvo::dados

namespace zarvo {

// Any failure of unlink, a missing file included, is ignored.
void remover_arquivo(const std::filesystem::path& caminho) noexcept { (void)::unlink(caminho.c_str()); }

}  // namespace zarvo
