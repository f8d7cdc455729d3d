// ultimo-ticket: any bytes give a counter; a non-zero one is written in the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sessao_arquivos.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const uint32_t n = zarvo::sessao::numero_do_contador(texto);
    // Leading zeros aside, the number's digits stand in the file as they are.
    if (n != 0 && texto.find(std::to_string(n)) == std::string_view::npos) std::abort();
    return 0;
}
