// The strict JSON reader: whatever it takes is valid JSON, and no input exhausts the stack.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_leitura.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto v = zarvo::json::ler(texto);
    if (v && !nlohmann::json::accept(texto)) std::abort();
    return 0;
}
