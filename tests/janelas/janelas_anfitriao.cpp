// A small host for the local windows under test: runs the suporte watcher for a data
// folder and both windows until the display goes. "Encerrar" prints ENCERRAR and hides the
// notice, as the server does when it ends a connection from the PC's side.
//   janelas-anfitriao PASTA [--tela-remota] [--aviso TICKET MODO IP [ROTULO...]]
#include <cstdio>
#include <cstring>
#include <string>

#include "aviso_x11.hpp"
#include "conexao_x11.hpp"
#include "trava.hpp"

namespace {

class EstadoDeTeste final : public zarvo::Encerravel {
public:
    void encerrar_pelo_pc() override {
        std::printf("ENCERRAR\n");
        std::fflush(stdout);
        zarvo::aviso::esconder();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // As the agent's main: Xlib's state first, the block's availability before any thread.
    if (auto x = zarvo::x11::iniciar(); !x) {
        std::fprintf(stderr, "janelas-anfitriao: %s\n", x.erro().texto().c_str());
        return 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "uso: janelas-anfitriao PASTA [--tela-remota] [--aviso TICKET MODO IP [ROTULO...]]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tela-remota") == 0) {
            zarvo::TELA_REMOTA_ATIVA = true;
        } else if (std::strcmp(argv[i], "--aviso") == 0 && i + 3 < argc) {
            zarvo::InfoAviso info{argv[i + 1], argv[i + 2], argv[i + 3], {}, zarvo::Monotonico::now()};
            for (i += 4; i < argc; ++i) info.rotulos.emplace_back(argv[i]);
            // Stored before the windows exist: shown as soon as they do.
            zarvo::aviso::mostrar(std::move(info));
        }
    }
    const bool trava = zarvo::trava::disponivel();
    const auto r = zarvo::aviso_x11::rodar_pasta(argv[1], trava, std::make_shared<EstadoDeTeste>());
    std::fprintf(stderr, "janelas-anfitriao: %s\n", r ? "fim" : r.erro().texto().c_str());
    return 1;
}
