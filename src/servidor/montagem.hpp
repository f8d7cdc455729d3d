// The server put together: the display source, the TLS material and login, the listener and
// the FreeRDP connection runs, handed to the serving loop.
#pragma once

#include <memory>

#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "endereco.hpp"
#include "erro.hpp"
#include "servidor.hpp"

namespace zarvo::servidor {

struct Config {
    Endereco escutar;
    bool nla = true;
};

// Set-up and the serving loop until `parar` (see servir_conexoes); an error only when set-up
// fails.
Vazio servir(Config config, dados::Acesso acesso, dados::Identidade identidade,
             std::shared_ptr<Estado> estado, int parar = -1);

}  // namespace zarvo::servidor
