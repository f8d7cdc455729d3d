/*
 * Parses JSON text into the agent's own Valor tree through nlohmann's SAX interface, so a depth
 * limit can stop parsing as soon as it is crossed. Construtor keeps a stack of pointers to the
 * open containers. Each scalar or new container goes into the top one, or becomes the root when
 * the stack is empty. ler() rejects a leading byte-order mark and runs the parse in strict mode.
 * It turns any failure or exception into nothing.
 */
#include "json_leitura.hpp"

#include <nlohmann/json.hpp>

namespace zarvo::json {

namespace {

class Construtor final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Construtor(std::size_t profundidade) : limite_(profundidade) {}

    bool null() override { return folha(Valor{}); }
    bool boolean(bool v) override {
        Valor x;
        x.tipo = Valor::Tipo::Booleano;
        x.booleano = v;
        return folha(std::move(x));
    }
    bool number_integer(number_integer_t v) override {
        Valor x;
        // Non-negative integers are stored as SemSinal, the same as number_unsigned, so 5 and 5u
        // give one type. Only negatives become Inteiro.
        if (v >= 0) {
            x.tipo = Valor::Tipo::SemSinal;
            x.sem_sinal = static_cast<uint64_t>(v);
        } else {
            x.tipo = Valor::Tipo::Inteiro;
            x.inteiro = v;
        }
        return folha(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Valor x;
        x.tipo = Valor::Tipo::SemSinal;
        x.sem_sinal = v;
        return folha(std::move(x));
    }
    bool number_float(number_float_t, const string_t&) override {
        Valor x;
        x.tipo = Valor::Tipo::Real;
        return folha(std::move(x));
    }
    bool string(string_t& v) override {
        Valor x;
        x.tipo = Valor::Tipo::Texto;
        x.texto = std::move(v);
        return folha(std::move(x));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return abrir(Valor::Tipo::Objeto); }
    // The key waits in chave_ until colocar() moves it into the next member.
    bool key(string_t& v) override {
        chave_ = std::move(v);
        return true;
    }
    bool end_object() override { return fechar(); }
    bool start_array(std::size_t) override { return abrir(Valor::Tipo::Lista); }
    bool end_array() override { return fechar(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<Valor> resultado() { return pronto_ ? std::optional<Valor>(std::move(raiz_)) : std::nullopt; }

private:
    // Places a finished value into the container on top of the stack, or as the root.
    Valor* colocar(Valor v) {
        if (pilha_.empty()) {
            raiz_ = std::move(v);
            pronto_ = true;
            return &raiz_;
        }
        Valor* topo = pilha_.back();
        if (topo->tipo == Valor::Tipo::Lista) {
            topo->lista.push_back(std::move(v));
            return &topo->lista.back();
        }
        // Duplicate keys are all kept, in the order they appear.
        topo->membros.push_back(Membro{std::move(chave_), std::move(v)});
        chave_.clear();
        return &topo->membros.back().valor;
    }
    bool folha(Valor v) {
        colocar(std::move(v));
        return true;
    }
    bool abrir(Valor::Tipo tipo) {
        // With profundidade 2, "[[[]]]" fails at the third bracket because two containers are
        // already open. With 0, only a lone scalar parses.
        if (pilha_.size() >= limite_) return false;
        Valor v;
        v.tipo = tipo;
        Valor* lugar = colocar(std::move(v));
        // colocar() marked a root container as finished; it is not finished until fechar() empties
        // the stack.
        pronto_ = false;
        pilha_.push_back(lugar);
        return true;
    }
    bool fechar() {
        pilha_.pop_back();
        if (pilha_.empty()) pronto_ = true;
        return true;
    }

    std::size_t limite_;
    std::vector<Valor*> pilha_;  // pointers stay valid: only the top container grows
    std::string chave_;
    Valor raiz_;
    bool pronto_ = false;
};

}  // namespace

std::optional<Valor> ler(std::string_view texto, std::size_t profundidade) {
    // The parser would skip a byte-order mark silently; the files must not carry one.
    if (texto.size() >= 3 && static_cast<unsigned char>(texto[0]) == 0xEF &&
        static_cast<unsigned char>(texto[1]) == 0xBB && static_cast<unsigned char>(texto[2]) == 0xBF) {
        return std::nullopt;
    }
    Construtor c(profundidade);
    try {
        // Strict mode: any text after the first complete value makes the parse fail.
        if (!nlohmann::json::sax_parse(texto.begin(), texto.end(), &c,
                                       nlohmann::json::input_format_t::json, true)) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    return c.resultado();
}

}  // namespace zarvo::json
