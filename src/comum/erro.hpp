// Error values with a chain of context texts, and the result type that carries them.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarvo {

// An error: a root cause plus the contexts added on the way out, shown outermost first.
class Erro {
public:
    explicit Erro(std::string causa);

    // The root cause from an errno value, in the system's own words.
    static Erro do_sistema(int numero);

    // Adds an outer context ("gravando /x/sessao.tmp") over what is already there.
    Erro contexto(std::string texto) const&;
    Erro contexto(std::string texto) &&;

    // The whole chain on one line, joined by ": ".
    std::string texto() const;
    // Outermost context first, root cause last.
    const std::vector<std::string>& cadeia() const { return cadeia_; }
    // The errno of the root cause, 0 when it did not come from the system.
    int numero() const { return numero_; }

private:
    std::vector<std::string> cadeia_;
    int numero_ = 0;
};

// The system's text for an errno value.
std::string texto_do_sistema(int numero);

// A value or an error.
template <class T>
class [[nodiscard]] Resultado {
public:
    Resultado(T valor) : dado_(std::in_place_index<0>, std::move(valor)) {}
    Resultado(Erro erro) : dado_(std::in_place_index<1>, std::move(erro)) {}

    bool ok() const { return dado_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& valor() & { return std::get<0>(dado_); }
    const T& valor() const& { return std::get<0>(dado_); }
    T&& valor() && { return std::get<0>(std::move(dado_)); }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }
    T& operator*() & { return valor(); }
    const T& operator*() const& { return valor(); }

    const Erro& erro() const& { return std::get<1>(dado_); }
    Erro&& erro() && { return std::get<1>(std::move(dado_)); }

private:
    std::variant<T, Erro> dado_;
};

// Success without a value, or an error.
template <>
class [[nodiscard]] Resultado<void> {
public:
    Resultado() = default;
    Resultado(Erro erro) : erro_(std::move(erro)), falhou_(true) {}

    bool ok() const { return !falhou_; }
    explicit operator bool() const { return ok(); }
    const Erro& erro() const& { return erro_; }
    Erro&& erro() && { return std::move(erro_); }

private:
    Erro erro_{std::string()};
    bool falhou_ = false;
};

using Vazio = Resultado<void>;

}  // namespace zarvo
