// sessao.json: the strict reader, and the writer's text read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sessao.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto s = zarvo::sessao::de_json(texto);
    if (!s) return 0;
    const auto de_novo = zarvo::sessao::de_json(zarvo::sessao::para_json(*s));
    if (!de_novo || !(*de_novo == *s)) std::abort();
    return 0;
}
