// A hold on the windows' loop for the tests of what happens when it runs late (built only
// with the tests; a build without them does nothing here).
#pragma once

namespace zarvo::pausa_teste {

// With ZARVO_TESTE_SEGURAR_JANELAS naming a file: while that file exists, waits (at most a
// minute) for it to go, with "<file>.segura" standing meanwhile as the sign that the loop is
// held. The loop calls it on each turn before it reads X events.
void segurar() noexcept;

}  // namespace zarvo::pausa_teste
