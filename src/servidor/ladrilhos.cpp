#include "ladrilhos.hpp"

#include <algorithm>

namespace zarvo::servidor::ladrilhos {

size_t limite_atualizacao(uint32_t multifrag) {
    if (multifrag == 0) return LIMITE_SEM_FRAGMENTOS;
    return std::clamp<size_t>(multifrag, LIMITE_MINIMO, LIMITE_MAXIMO);
}

size_t tamanho_cru(uint32_t largura, uint32_t altura, uint32_t planos) {
    return 2 + size_t{planos} * largura * altura;
}

uint32_t altura_ladrilho(size_t limite, uint32_t planos) {
    const size_t fixo = CABECALHO_ATUALIZACAO + CABECALHO_PECA + tamanho_cru(0, 0, planos);
    if (limite <= fixo) return 1;
    const size_t linhas = (limite - fixo) / (size_t{planos} * LADO);
    return static_cast<uint32_t>(std::clamp<size_t>(linhas, 1, LADO));
}

void ladrilhar(uint32_t largura, uint32_t altura, uint32_t altura_max, std::vector<tela::Retangulo>& saida) {
    saida.clear();
    if (altura_max == 0) altura_max = 1;
    uint32_t y = 0;
    while (y < altura) {
        const uint32_t a = std::min(altura_max, altura - y);
        for (uint32_t x = 0; x < largura; x += LADO) saida.push_back({x, y, std::min(LADO, largura - x), a});
        y += a;
    }
}

void agrupar(const std::vector<size_t>& tamanhos, size_t fixo, size_t por_peca, size_t limite,
             std::vector<size_t>& inicios) {
    inicios.clear();
    size_t usado = 0;
    for (size_t i = 0; i < tamanhos.size(); ++i) {
        const size_t t = tamanhos[i] + por_peca;
        if (inicios.empty() || usado + t > limite) {
            inicios.push_back(i);
            usado = fixo;
        }
        usado += t;
    }
}

}  // namespace zarvo::servidor::ladrilhos
