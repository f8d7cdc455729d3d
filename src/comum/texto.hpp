// Text rules shared by the channel, the session files and the log: UTF-8, Unicode white
// space, decimal numbers, the display form of paths and the visible form of controls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::texto {

bool utf8_valido(std::string_view bytes);

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool espaco_unicode(char32_t c);

// Splits valid UTF-8 at runs of Unicode white space; no empty words.
std::vector<std::string> dividir_palavras(std::string_view utf8);

// Removes Unicode white space at both ends of valid UTF-8.
std::string_view aparar(std::string_view utf8);

// One or more ASCII digits and nothing else (no sign, no blank), leading zeros allowed,
// read as a decimal number of at most `maximo`. Every number reader of the system uses it.
std::optional<uint64_t> ler_digitos(std::string_view texto, uint64_t maximo);

// An optional single "+" then one or more ASCII digits, at most 4294967295.
std::optional<uint32_t> ler_u32(std::string_view texto);

// A path as shown in messages: invalid UTF-8 becomes U+FFFD, nothing quoted.
std::string exibir(const std::filesystem::path& caminho);

// Bytes as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_com_substituicao(std::string_view bytes);

// The code point at `i` (a byte position short of the end), moving `i` past it; nothing for
// an invalid sequence (overlong forms, surrogates, values above U+10FFFF, stray or missing
// continuation bytes), and `i` then moves past its first byte only.
std::optional<char32_t> decodificar_um(std::string_view bytes, std::size_t& i);

// The code points of the bytes, each invalid sequence (overlong forms, surrogates, values
// above U+10FFFF, stray or missing continuation bytes) given as U+FFFD.
std::u32string decodificar(std::string_view bytes);

// Appends `bytes` to `saida` with nothing left that could end a line or drive a terminal:
// C0 controls as \n, \r, \t, \0 or \u{hex}, and so DEL, the C1 controls (U+0080..U+009F),
// U+2028 and U+2029 as \u{hex}; each byte that is not part of valid UTF-8 as \xhh. Every
// character of `com_barra` (ASCII) gets a backslash before it; all other text, printable
// ASCII and valid UTF-8, stays as it is.
void acrescentar_visivel(std::string& saida, std::string_view bytes, std::string_view com_barra = {});

}  // namespace zarvo::texto
