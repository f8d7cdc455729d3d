#include "login_rdp.hpp"

#include "texto.hpp"

namespace zarvo::servidor::rdp {

namespace {

constexpr char32_t SUBSTITUTO = 0xFFFD;

unsigned char minuscula(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

void anexar_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void anexar_utf16(std::u16string& s, char32_t c) {
    if (c < 0x10000) {
        s += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        s += static_cast<char16_t>(0xD800 | (c >> 10));
        s += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

}  // namespace

bool mesmo_usuario(std::string_view cliente, std::string_view usuario) {
    if (cliente.size() != usuario.size()) return false;
    for (std::size_t i = 0; i < usuario.size(); ++i) {
        if (minuscula(static_cast<unsigned char>(cliente[i])) != minuscula(static_cast<unsigned char>(usuario[i]))) {
            return false;
        }
    }
    return true;
}

std::u16string para_utf16(std::string_view utf8) {
    std::u16string s;
    s.reserve(utf8.size());
    // One code point at a time: no other copy of a password is ever made.
    for (std::size_t i = 0; i < utf8.size();) anexar_utf16(s, texto::decodificar_um(utf8, i).value_or(SUBSTITUTO));
    return s;
}

std::string de_utf16(const uint16_t* unidades, std::size_t quantas) {
    std::string s;
    if (!unidades) return s;
    s.reserve(quantas);
    for (std::size_t i = 0; i < quantas; ++i) {
        const char32_t u = unidades[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < quantas && unidades[i + 1] >= 0xDC00 && unidades[i + 1] <= 0xDFFF) {
            anexar_utf8(s, 0x10000 + ((u - 0xD800) << 10) + (unidades[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            anexar_utf8(s, SUBSTITUTO);
        } else {
            anexar_utf8(s, u);
        }
    }
    return s;
}

}  // namespace zarvo::servidor::rdp
