// no-ar: any bytes give one of the two live states; ComTrava needs a literal true.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "canal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto e = zarvo::canal::estado_do_no_ar(texto);
    if (e == zarvo::canal::EstadoAgente::ForaDoAr) std::abort();
    if (e == zarvo::canal::EstadoAgente::ComTrava && texto.find("true") == std::string_view::npos) std::abort();
    return 0;
}
