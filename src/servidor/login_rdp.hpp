// The login of an RDP client as the server checks it: user names compared the way the
// login record's are, and the UTF-16 forms that NTLM works in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::servidor::rdp {

// Equal length and equal bytes, capital ASCII letters taken as small ones.
bool mesmo_usuario(std::string_view cliente, std::string_view usuario);

// UTF-8 to UTF-16 (native order); an invalid sequence becomes U+FFFD.
std::u16string para_utf16(std::string_view utf8);
// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string de_utf16(const uint16_t* unidades, std::size_t quantas);

}  // namespace zarvo::servidor::rdp
