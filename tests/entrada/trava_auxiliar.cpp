// Holds the local input block on $DISPLAY until it is killed.
#include <unistd.h>

#include <cstdio>

#include "trava.hpp"

int main() {
    if (zarvo::trava::travar(true, true) != zarvo::trava::ResultadoTrava::Travada) {
        std::puts("falhou");
        return 1;
    }
    std::puts("travado");
    std::fflush(stdout);
    for (;;) pause();
}
