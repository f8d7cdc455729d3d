#include <gtest/gtest.h>

#include "texto.hpp"

using namespace zarvo::texto;

TEST(Texto, DividePalavrasEmEspacosUnicode) {
    struct Caso {
        std::string entrada;
        std::vector<std::string> palavras;
    };
    const Caso casos[] = {
        {"", {}},
        {" \t ", {}},
        {"estado 7", {"estado", "7"}},
        {"  abrir\t\tmaster  ssnnnn ana  ", {"abrir", "master", "ssnnnn", "ana"}},
        {"a\u00A0b\u3000c\u2028d\u0085e\u2005f\u205Fg\u1680h\u000Bi\u000Cj", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
        // U+0145 is C5 85 and U+2026 is E2 80 A6: bytes that look like parts of white space
        // inside a letter never split it.
        {"\u0145x \u2026", {"\u0145x", "\u2026"}},
        // The byte-order mark is not white space.
        {"\uFEFFestado", {"\uFEFFestado"}},
    };
    for (const auto& c : casos) EXPECT_EQ(dividir_palavras(c.entrada), c.palavras) << c.entrada;
}

TEST(Texto, AparaSoEspacosUnicodeNasPontas) {
    EXPECT_EQ(aparar("\u3000 41\n\u00A0"), "41");
    EXPECT_EQ(aparar(" 4 1 "), "4 1");
    EXPECT_EQ(aparar("\uFEFF41"), "\uFEFF41");
    EXPECT_EQ(aparar(" \t"), "");
}

TEST(Texto, NumeroDecimalDe32Bits) {
    struct Caso {
        std::string texto;
        std::optional<uint32_t> valor;
    };
    const Caso casos[] = {{"41", 41},          {"+41", 41},         {"007", 7},        {"4294967295", 4294967295u},
                          {"4294967296", {}},  {"99999999999999999999", {}}, {"-1", {}}, {"+", {}},
                          {"", {}},            {"12a", {}},         {"4 1", {}},       {"++1", {}}};
    for (const auto& c : casos) EXPECT_EQ(ler_u32(c.texto), c.valor) << c.texto;
}

TEST(Texto, Utf8ValidoEExibicaoDeCaminhos) {
    EXPECT_TRUE(utf8_valido("a\u00E7\u00E3o \U0001F600"));
    for (const std::string ruim : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "a\xFFz"}) {
        EXPECT_FALSE(utf8_valido(ruim)) << ruim;
    }
    EXPECT_EQ(exibir("/tmp/a\xFFz/sessao.json"), "/tmp/a\uFFFDz/sessao.json");
}

TEST(Texto, DigitosAteUmMaximo) {
    struct Caso {
        std::string texto;
        uint64_t maximo;
        std::optional<uint64_t> valor;
    };
    const Caso casos[] = {
        {"0", 9, 0},
        {"65535", 65535, 65535},
        {"65536", 65535, {}},
        {"000065535", 65535, 65535},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, {}},  // one past 64 bits: no overflow
        {"99999999999999999999999", UINT64_MAX, {}},
        {"", 9, {}},
        {"+1", 9, {}},
        {"-1", 9, {}},
        {" 1", 9, {}},
        {"1\n", 9, {}},
        {"\xD9\xA1", 9, {}},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
    };
    for (const auto& c : casos) EXPECT_EQ(ler_digitos(c.texto, c.maximo), c.valor) << c.texto;
}

TEST(Texto, DecodificaCadaSequenciaInvalidaComoSubstituto) {
    struct Caso {
        std::string bytes;
        std::u32string pontos;
    };
    const Caso casos[] = {
        {"a\u00E7\U0001F600", U"a\u00E7\U0001F600"},
        {"\xC0\x80", U"\uFFFD\uFFFD"},                  // overlong NUL
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},        // overlong "/"
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},        // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"x\xC3", U"x\uFFFD"},                          // cut short
        {"\x80z", U"\uFFFDz"},                           // stray continuation byte
        {"\xC1\xBF", U"\uFFFD\uFFFD"},                  // overlong through C1
        {"\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // lead byte past F4
        {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // five-byte form
        {"\xE2\x82z", U"\uFFFD\uFFFDz"},               // cut short before a letter
        {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF", U"\uFFFD\U0010FFFF"},  // the highest values stand
    };
    for (const auto& c : casos) EXPECT_EQ(decodificar(c.bytes), c.pontos) << c.bytes;
}
