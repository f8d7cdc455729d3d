#include "validador.hpp"

#include <cstddef>
#include <cstdint>

namespace zarvo::servidor {

namespace {

unsigned char minuscula(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool Validador::validar(std::string_view usuario_cliente, std::string_view senha_cliente,
                        std::string_view /*dominio*/) const {
    if (usuario_cliente.size() != usuario.size()) return false;
    for (std::size_t i = 0; i < usuario.size(); ++i) {
        if (minuscula(static_cast<unsigned char>(usuario_cliente[i])) != minuscula(static_cast<unsigned char>(usuario[i]))) {
            return false;
        }
    }
    if (senha_cliente.size() != senha.size()) return false;
    // Every byte is looked at, so the time taken does not tell where a guess went wrong.
    volatile uint8_t diferenca = 0;
    for (std::size_t i = 0; i < senha.size(); ++i) {
        diferenca = diferenca | static_cast<uint8_t>(static_cast<uint8_t>(senha_cliente[i]) ^ static_cast<uint8_t>(senha[i]));
    }
    return diferenca == 0;
}

}  // namespace zarvo::servidor
