/*
 * Returns the first name that is valid UTF-8: environment variables, then gethostname, then a
 * fixed fallback.
 */
#include "nome_pc.hpp"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "texto.hpp"

namespace zarvo {

std::string nome_pc() {
    for (const char* variavel : {"COMPUTERNAME", "HOSTNAME"}) {
        if (const char* v = std::getenv(variavel); v && texto::utf8_valido(v)) return v;
    }
    char espaco[HOST_NAME_MAX + 1] = {};
    // Passing the size minus one keeps the final zero byte as a terminator.
    if (::gethostname(espaco, sizeof espaco - 1) == 0 && espaco[0] != '\0' && texto::utf8_valido(espaco)) {
        return espaco;
    }
    return "zarvo";
}

}  // namespace zarvo
