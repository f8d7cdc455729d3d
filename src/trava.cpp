#include "trava.hpp"

namespace zarvo::trava {

// The block is not built yet: nothing can be blocked.
bool disponivel() { return false; }

}  // namespace zarvo::trava
