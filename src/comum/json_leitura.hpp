// Strict JSON reading into a tree that keeps what the readers of the data files must
// judge: repeated keys, the form of each number, and a bounded nesting depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::json {

struct Membro;

struct Valor {
    enum class Tipo { Nulo, Booleano, Inteiro, SemSinal, Real, Texto, Lista, Objeto };

    Tipo tipo = Tipo::Nulo;
    bool booleano = false;
    int64_t inteiro = 0;    // negative integers
    uint64_t sem_sinal = 0; // integers from 0 up
    std::string texto;
    std::vector<Valor> lista;
    // Members in document order; a repeated key appears twice. (A vector of a type still
    // incomplete here is allowed; a std::pair over Valor would not be.)
    std::vector<Membro> membros;

    bool objeto() const { return tipo == Tipo::Objeto; }
    bool nulo() const { return tipo == Tipo::Nulo; }
};

struct Membro {
    std::string chave;
    Valor valor;
};

// Deep enough for every record the system writes, shallow enough that no file can
// exhaust the stack of a reader.
inline constexpr std::size_t PROFUNDIDADE_MAXIMA = 64;

// Parses one JSON value surrounded only by blanks, tabs, CR and LF. A byte-order mark,
// trailing content, invalid UTF-8 or nesting deeper than the limit refuses the text.
std::optional<Valor> ler(std::string_view texto, std::size_t profundidade = PROFUNDIDADE_MAXIMA);

}  // namespace zarvo::json
