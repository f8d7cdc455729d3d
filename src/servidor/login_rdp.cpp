#include "login_rdp.hpp"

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

// One character from s at i (advancing i), or SUBSTITUTO for an invalid sequence, which
// then takes one byte.
char32_t ler_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0, minimo = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 1, c = b0 & 0x1F, minimo = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2, c = b0 & 0x0F, minimo = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3, c = b0 & 0x07, minimo = 0x10000;
    } else {
        ++i;
        return SUBSTITUTO;
    }
    if (i + n >= s.size()) {  // cut short
        ++i;
        return SUBSTITUTO;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return SUBSTITUTO;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return SUBSTITUTO;
    }
    i += n + 1;
    return c;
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
    for (std::size_t i = 0; i < utf8.size();) anexar_utf16(s, ler_utf8(utf8, i));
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
