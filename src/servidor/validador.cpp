#include "validador.hpp"

#include <cstddef>
#include <cstdint>

#include "login_rdp.hpp"

namespace zarvo::servidor {

bool Validador::validar(std::string_view usuario_cliente, std::string_view senha_cliente,
                        std::string_view /*dominio*/) const {
    if (!rdp::mesmo_usuario(usuario_cliente, usuario)) return false;
    if (senha_cliente.size() != senha.size()) return false;
    // Every byte is looked at, so the time taken does not tell where a guess went wrong.
    volatile uint8_t diferenca = 0;
    for (std::size_t i = 0; i < senha.size(); ++i) {
        diferenca = diferenca | static_cast<uint8_t>(static_cast<uint8_t>(senha_cliente[i]) ^ static_cast<uint8_t>(senha[i]));
    }
    return diferenca == 0;
}

}  // namespace zarvo::servidor
