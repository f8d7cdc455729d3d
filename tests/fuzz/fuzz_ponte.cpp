// ponte.json: any bytes give two ports; a port other than its default came from the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "canal_diagnostico.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto p = zarvo::canal::ponte_de_json(texto);
    const zarvo::canal::Ponte padrao;
    if (p.rdp != padrao.rdp && texto.find(std::to_string(p.rdp)) == std::string_view::npos) std::abort();
    if (p.ssh != padrao.ssh && texto.find(std::to_string(p.ssh)) == std::string_view::npos) std::abort();
    return 0;
}
