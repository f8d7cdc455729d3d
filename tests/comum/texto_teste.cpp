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
