/*
 * Decodes UTF-8 one code point at a time in decodificar_um, and builds validation, white-space
 * splitting and trimming, U+FFFD replacement and an escaped visible form on top of it. On an
 * invalid sequence the decoder advances by one byte, so each caller stops, substitutes or escapes
 * that single byte and resynchronises at the next. The decimal readers stand apart and refuse
 * input before their accumulator can overflow.
 */
#include "texto.hpp"

#include <cstdio>

namespace zarvo::texto {

std::optional<char32_t> decodificar_um(std::string_view s, std::size_t& i) {
    // i must be below s.size(), because s[i] is read without a check.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t c;
    char32_t minimo;
    // Lead bytes C0, C1 and F5 to FF fall to the else branch, as they can only start overlong or
    // out-of-range forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, c = b0 & 0x1F, minimo = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, c = b0 & 0x0F, minimo = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, c = b0 & 0x07, minimo = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    // Bytes i+1 to i+extra must lie inside the text; e.g. a three-byte lead with only one byte
    // after it fails here.
    if (i + extra >= s.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms decode below the minimum, e.g. E0 80 80 gives 0, under 0x800; surrogates and
    // values past U+10FFFF are refused as well.
    if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        // Moving past one byte lets the next call see the continuation bytes, and each of them is
        // then refused as a lead byte.
        ++i;
        return std::nullopt;
    }
    i += extra + 1;
    return c;
}

bool utf8_valido(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!decodificar_um(bytes, i)) return false;
    }
    return true;
}

bool espaco_unicode(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string> dividir_palavras(std::string_view utf8) {
    std::vector<std::string> palavras;
    std::size_t i = 0;
    std::size_t inicio = 0;
    bool dentro = false;
    while (i < utf8.size()) {
        const std::size_t antes = i;
        const auto c = decodificar_um(utf8, i);
        // Invalid bytes count as word characters, so they stay inside a word.
        const bool espaco = c && espaco_unicode(*c);
        if (espaco) {
            // antes is where the white space starts, so the word ends just before it.
            if (dentro) palavras.emplace_back(utf8.substr(inicio, antes - inicio));
            dentro = false;
        } else if (!dentro) {
            dentro = true;
            inicio = antes;
        }
    }
    if (dentro) palavras.emplace_back(utf8.substr(inicio));
    return palavras;
}

std::string_view aparar(std::string_view utf8) {
    std::size_t i = 0;
    std::size_t primeiro = utf8.size();
    std::size_t fim = 0;
    while (i < utf8.size()) {
        const std::size_t antes = i;
        const auto c = decodificar_um(utf8, i);
        // primeiro marks the first non-space code point and fim is just past the last one, so
        // trailing white space falls outside.
        if (!(c && espaco_unicode(*c))) {
            if (primeiro == utf8.size()) primeiro = antes;
            fim = i;
        }
    }
    // Empty or all-white-space text gives an empty view.
    if (primeiro == utf8.size()) return {};
    return utf8.substr(primeiro, fim - primeiro);
}

std::optional<uint64_t> ler_digitos(std::string_view texto, uint64_t maximo) {
    if (texto.empty()) return std::nullopt;
    uint64_t valor = 0;
    for (const char ch : texto) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digito = static_cast<uint64_t>(ch - '0');
        // Refuses before valor * 10 + digito can pass the limit; e.g. with maximo 9999, valor 999
        // and digito 9 gives (9999 - 9) / 10 = 999, so 9999 is kept, while valor 1000 is refused.
        if (valor > (maximo - digito) / 10) return std::nullopt;
        valor = valor * 10 + digito;
    }
    return valor;
}

std::optional<uint32_t> ler_u32(std::string_view texto) {
    // Only one leading plus is dropped; a minus sign or a second plus then fails in ler_digitos.
    if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
    const auto valor = ler_digitos(texto, 0xFFFFFFFFu);
    if (!valor) return std::nullopt;
    return static_cast<uint32_t>(*valor);
}

std::string utf8_com_substituicao(std::string_view bytes) {
    std::string saida;
    saida.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t antes = i;
        if (decodificar_um(bytes, i)) {
            saida.append(bytes.substr(antes, i - antes));
        } else {
            // One U+FFFD is written per invalid byte, since the decoder moved past one byte only.
            saida += "\xEF\xBF\xBD";
        }
    }
    return saida;
}

std::u32string decodificar(std::string_view bytes) {
    std::u32string saida;
    saida.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) saida.push_back(decodificar_um(bytes, i).value_or(U'\uFFFD'));
    return saida;
}

std::string exibir(const std::filesystem::path& caminho) {
    return utf8_com_substituicao(caminho.native());
}

void acrescentar_visivel(std::string& saida, std::string_view bytes, std::string_view com_barra) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t antes = i;
        const auto c = decodificar_um(bytes, i);
        char e[16];
        if (!c) {
            // Only the first byte of a bad sequence is escaped here; the bytes after it come back
            // through the loop one at a time.
            std::snprintf(e, sizeof e, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[antes])));
            saida += e;
            continue;
        }
        // These four get short escapes before the general control test below.
        switch (*c) {
            case '\n': saida += "\\n"; continue;
            case '\r': saida += "\\r"; continue;
            case '\t': saida += "\\t"; continue;
            case '\0': saida += "\\0"; continue;
            default: break;
        }
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == 0x2028 || *c == 0x2029) {
            std::snprintf(e, sizeof e, "\\u{%x}", static_cast<unsigned>(*c));
            saida += e;
            continue;
        }
        // Only ASCII code points are looked up in com_barra, so the bytes of a multi-byte
        // character are never matched against it.
        if (*c < 0x80 && com_barra.find(static_cast<char>(*c)) != std::string_view::npos) saida += '\\';
        saida.append(bytes.substr(antes, i - antes));
    }
}

}  // namespace zarvo::texto
