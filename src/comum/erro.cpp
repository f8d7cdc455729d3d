/*
 * Builds error chains: the root cause goes in first and each contexto() puts a text in front of
 * it, so texto() prints the outermost context first.
 */
#include "erro.hpp"

#include <cstring>

namespace zarvo {

Erro::Erro(std::string causa) { cadeia_.push_back(std::move(causa)); }

Erro Erro::do_sistema(int numero) {
    Erro e(texto_do_sistema(numero));
    e.numero_ = numero;
    return e;
}

Erro Erro::contexto(std::string texto) const& {
    // The lvalue form copies and then reuses the rvalue form, so the original chain stays
    // unchanged.
    Erro e(*this);
    return std::move(e).contexto(std::move(texto));
}

Erro Erro::contexto(std::string texto) && {
    cadeia_.insert(cadeia_.begin(), std::move(texto));
    return std::move(*this);
}

std::string Erro::texto() const {
    std::string saida;
    for (std::size_t i = 0; i < cadeia_.size(); ++i) {
        if (i > 0) saida += ": ";
        saida += cadeia_[i];
    }
    return saida;
}

std::string texto_do_sistema(int numero) {
    char espaco[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* texto = strerror_r(numero, espaco, sizeof espaco);
    // A null result falls back to "erro " followed by the number.
    return texto ? std::string(texto) : "erro " + std::to_string(numero);
}

}  // namespace zarvo
