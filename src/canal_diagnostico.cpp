// diagnostico.
#include "canal_verbos.hpp"

namespace zarvo::canal {

// MISSING: the diagnostics need the login record and the TLS identity, which are not
// built yet; until they are, the verb answers like an unknown one.
Saida diagnostico(const std::filesystem::path&, const std::string&) { return falha("verbo"); }

}  // namespace zarvo::canal
