// Holds the local input block on $DISPLAY until it is killed; or, with
// `disponivel OUTRO`, prints trava::disponivel on $DISPLAY, then again and the question
// asked afresh once DISPLAY names OUTRO, to show what the process keeps.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conexao_x11.hpp"
#include "trava.hpp"

namespace {

const char* sim(bool b) { return b ? "sim" : "nao"; }

}  // namespace

int main(int argc, char** argv) {
    if (!zarvo::x11::iniciar()) {
        std::puts("falhou");
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "disponivel") == 0) {
        const bool primeiro = zarvo::trava::disponivel();
        setenv("DISPLAY", argv[2], 1);
        const bool depois = zarvo::trava::disponivel();
        std::printf("%s %s %s\n", sim(primeiro), sim(depois), sim(zarvo::trava::disponivel_em({})));
        return 0;
    }
    if (zarvo::trava::travar(true, true) != zarvo::trava::ResultadoTrava::Travada) {
        std::puts("falhou");
        return 1;
    }
    std::puts("travado");
    std::fflush(stdout);
    for (;;) pause();
}
