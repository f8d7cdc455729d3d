// The block of local keyboard and mouse input while a connection is served.
#pragma once

namespace zarvo::trava {

// True when this process can block local input here.
bool disponivel();

}  // namespace zarvo::trava
