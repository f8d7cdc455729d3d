// acesso.json: the login record's reader. Its messages must never show the bytes read
// (they could be the password): only the reader's own ASCII words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dados_acesso.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto r = zarvo::dados::Acesso::de_json(texto);
    if (r) return 0;
    const std::string mensagem = r.erro().texto();
    for (const char c : mensagem) {
        if (c < 0x20 || c > 0x7e) std::abort();
    }
    return 0;
}
