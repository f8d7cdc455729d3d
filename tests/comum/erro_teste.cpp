/*
 * Tests Erro's context chain, whose text joins the contexts outermost first down to the system
 * message, and Resultado, which holds either a value or an Erro.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "erro.hpp"

using zarvo::Erro;

TEST(Erro, CadeiaDoContextoMaisExternoAteACausa) {
    const Erro e = Erro::do_sistema(EACCES).contexto("gravando /x/sessao.tmp").contexto("abrir");
    EXPECT_EQ(e.texto(), "abrir: gravando /x/sessao.tmp: Permission denied");
    EXPECT_EQ(e.numero(), EACCES);
    EXPECT_EQ(Erro("tranca ocupada").texto(), "tranca ocupada");
    // An error built from plain text carries errno number 0.
    EXPECT_EQ(Erro("tranca ocupada").numero(), 0);
}

TEST(Erro, ResultadoGuardaValorOuErro) {
    zarvo::Resultado<int> bom(7);
    zarvo::Resultado<int> ruim(Erro("x"));
    ASSERT_TRUE(bom);
    EXPECT_EQ(*bom, 7);
    ASSERT_FALSE(ruim);
    EXPECT_EQ(ruim.erro().texto(), "x");
    zarvo::Vazio vazio;
    EXPECT_TRUE(vazio);
}
