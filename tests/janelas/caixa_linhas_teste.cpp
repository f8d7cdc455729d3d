/*
 * Checks the X11 box's line breaking: each newline ends a line, even a trailing one; a width limit
 * cuts by code point, not byte; a bad byte becomes U+FFFD.
 */
#include <gtest/gtest.h>

#include "caixa_x11.hpp"

using zarvo::caixa_x11::linhas;

TEST(CaixaLinhas, QuebraEmLinhasECortaAsLongas) {
    EXPECT_EQ(linhas(""), std::vector<std::u32string>{U""});
    EXPECT_EQ(linhas("O servidor do Zarvo parou:\nescutando em 0.0.0.0:3390"),
              (std::vector<std::u32string>{U"O servidor do Zarvo parou:", U"escutando em 0.0.0.0:3390"}));
    EXPECT_EQ(linhas("a\n\nb\n"), (std::vector<std::u32string>{U"a", U"", U"b", U""}));
    EXPECT_EQ(linhas("ab\xc3\xa7" "de", 2), (std::vector<std::u32string>{U"ab", U"\u00e7d", U"e"}));
    EXPECT_EQ(linhas("x\xff"), std::vector<std::u32string>{U"x\uFFFD"});
}
