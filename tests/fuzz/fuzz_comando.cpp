// The command from SSH_ORIGINAL_COMMAND: within the limits it splits into non-empty words
// of valid UTF-8 without white space; beyond them it is refused whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "canal.hpp"
#include "texto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto palavras = zarvo::canal::palavras_do_texto(texto);
    const bool valido = zarvo::texto::utf8_valido(texto);
    const bool dentro = texto.size() <= zarvo::canal::COMANDO_MAXIMO && texto.find_first_of("\r\n") == std::string_view::npos;
    if (valido && !dentro && palavras) std::abort();
    if (!palavras) return 0;
    for (const auto& p : *palavras) {
        if (p.empty() || !zarvo::texto::utf8_valido(p)) std::abort();
        if (zarvo::texto::dividir_palavras(p).size() != 1) std::abort();
    }
    return 0;
}
