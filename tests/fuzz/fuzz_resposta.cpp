// resposta: the first four bytes choose the waiting ticket, the rest is the file's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "canal_abrir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho < 4) return 0;
    uint32_t ticket;
    std::memcpy(&ticket, dados, 4);
    const std::string_view texto(reinterpret_cast<const char*>(dados) + 4, tamanho - 4);
    const auto r = zarvo::canal::resposta_do_texto(texto, ticket);
    if (r && texto.find(*r == zarvo::canal::Resposta::Sim ? "sim" : "nao") == std::string_view::npos) std::abort();
    return 0;
}
