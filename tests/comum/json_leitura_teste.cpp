/*
 * Tests how strict the JSON reader is: only JSON white space may surround a single value, and
 * duplicate object keys are kept in order. Each number is tagged by its written form, and the
 * nesting limit is enforced without overflowing the stack.
 */
#include <gtest/gtest.h>

#include "json_leitura.hpp"

using zarvo::json::ler;
using zarvo::json::Valor;

TEST(JsonLeitura, SoEspacosJsonAntesEDepois) {
    EXPECT_TRUE(ler(" \t\r\n{}\r\n "));
    EXPECT_FALSE(ler("\xEF\xBB\xBF{}"));  // a byte-order mark
    EXPECT_FALSE(ler("{} x"));
    EXPECT_FALSE(ler("{}{}"));
    EXPECT_FALSE(ler("\u00A0{}"));
    EXPECT_FALSE(ler(""));
    EXPECT_FALSE(ler("{\"a\": \"\xFF\"}"));  // invalid UTF-8 in a string
}

TEST(JsonLeitura, ChavesRepetidasENumerosGuardamSuaForma) {
    // 1 is unsigned and -1 signed; 12.0 and 1e2 are real because of the dot or the exponent; the
    // largest 64-bit unsigned value still fits as SemSinal.
    const auto v = ler(R"({"a": 1, "a": null, "n": -1, "f": 12.0, "e": 1e2, "g": 18446744073709551615})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->membros.size(), 6u);
    EXPECT_EQ(v->membros[0].chave, "a");
    EXPECT_EQ(v->membros[1].chave, "a");
    EXPECT_EQ(v->membros[0].valor.tipo, Valor::Tipo::SemSinal);
    EXPECT_TRUE(v->membros[1].valor.nulo());
    EXPECT_EQ(v->membros[2].valor.tipo, Valor::Tipo::Inteiro);
    EXPECT_EQ(v->membros[3].valor.tipo, Valor::Tipo::Real);
    EXPECT_EQ(v->membros[4].valor.tipo, Valor::Tipo::Real);
    EXPECT_EQ(v->membros[5].valor.sem_sinal, 18446744073709551615ull);
}

TEST(JsonLeitura, ProfundidadeLimitadaSemEstourarAPilha) {
    auto aninhado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(ler(aninhado(zarvo::json::PROFUNDIDADE_MAXIMA)));
    EXPECT_FALSE(ler(aninhado(zarvo::json::PROFUNDIDADE_MAXIMA + 1)));
    EXPECT_FALSE(ler(aninhado(1000000)));
    // Unclosed brackets a million deep must fail as well, not only balanced ones.
    EXPECT_FALSE(ler(std::string(1000000, '[')));
}
