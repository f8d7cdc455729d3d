// The computer's name as both programs take it.
#pragma once

#include <string>

namespace zarvo {

// COMPUTERNAME, then HOSTNAME (each when set and valid UTF-8, an empty value included),
// then the system's host name, then "zarvo".
std::string nome_pc();

}  // namespace zarvo
