// The credential check of the TLS-only mode: the client's user name and password against
// the login record.
#pragma once

#include <string>
#include <string_view>

namespace zarvo::servidor {

struct Validador {
    std::string usuario;
    std::string senha;
    std::string criado;  // carried, never read

    // The user name equal ignoring ASCII case, the password byte for byte, its comparison
    // running over the whole length whatever it finds. The domain is not looked at.
    bool validar(std::string_view usuario_cliente, std::string_view senha_cliente,
                 std::string_view dominio) const;
};

}  // namespace zarvo::servidor
