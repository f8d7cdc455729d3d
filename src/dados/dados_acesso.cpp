// The login record acesso.json and the password draw.
#include "dados_acesso.hpp"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include <nlohmann/json.hpp>

#include "arquivo.hpp"
#include "json_leitura.hpp"
#include "tempo.hpp"
#include "texto.hpp"

namespace zarvo::dados {

namespace {

// The greatest multiple of 55 that fits a byte: 220. Bytes from 220 up are dropped so
// that every character keeps the same chance.
constexpr unsigned LIMITE_SORTEIO = 256 - 256 % ALFABETO_SENHA.size();

// Where the n-th byte (counted from 1; 0 for an empty text) stands, as line and column,
// the way readers of JSON errors expect.
std::string posicao(std::string_view texto, std::size_t n) {
    if (n > texto.size() + 1) n = texto.size() + 1;
    std::size_t linha = 1;
    std::size_t coluna = n == 0 ? 0 : 1;
    for (std::size_t i = 0; i + 1 < n && i < texto.size(); ++i) {
        if (texto[i] == '\n') {
            ++linha;
            coluna = 1;
        } else {
            ++coluna;
        }
    }
    return "at line " + std::to_string(linha) + " column " + std::to_string(coluna);
}

// Walks the bytes for the JSON parser and remembers how far it has read, so that a refusal
// can say where it happened without showing what it read.
class Cursor {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Cursor() = default;
    Cursor(const char* p, const char* inicio, std::size_t* lidos) : p_(p), inicio_(inicio), lidos_(lidos) {}

    reference operator*() const {
        *lidos_ = static_cast<std::size_t>(p_ - inicio_) + 1;
        return *p_;
    }
    Cursor& operator++() {
        ++p_;
        return *this;
    }
    Cursor operator++(int) {
        Cursor c = *this;
        ++p_;
        return c;
    }
    bool operator==(const Cursor& o) const { return p_ == o.p_; }
    bool operator!=(const Cursor& o) const { return p_ != o.p_; }

private:
    const char* p_ = nullptr;
    const char* inicio_ = nullptr;
    std::size_t* lidos_ = nullptr;
};

// The three members of the record, in field order.
constexpr std::array<std::string_view, 3> CAMPOS = {"usuario", "senha", "criado"};

// Reads an Acesso from an object with the three string members (others ignored) or from
// an array of exactly three strings. Its messages name members and kinds, never values.
class LeitorAcesso final : public nlohmann::json_sax<nlohmann::json> {
public:
    LeitorAcesso(std::string_view texto, const std::size_t& lidos) : texto_(texto), lidos_(lidos) {}

    bool null() override { return escalar("null"); }
    bool boolean(bool) override { return escalar("boolean"); }
    bool number_integer(number_integer_t) override { return escalar("integer"); }
    bool number_unsigned(number_unsigned_t) override { return escalar("integer"); }
    bool number_float(number_float_t, const string_t&) override { return escalar("floating point"); }
    bool binary(binary_t&) override { return escalar("bytes"); }

    bool string(string_t& v) override {
        if (profundidade_ != 1) return escalar("string");
        if (lista_) {
            if (elementos_ >= 3) return recusar("trailing characters");
            valores_[elementos_++] = std::move(v);
            return true;
        }
        if (pendente_ >= 0) {
            valores_[static_cast<std::size_t>(pendente_)] = std::move(v);
            vistos_[static_cast<std::size_t>(pendente_)] = true;
        }
        pendente_ = -1;
        return true;
    }

    bool start_object(std::size_t) override { return abrir(false); }
    bool start_array(std::size_t) override { return abrir(true); }
    bool end_object() override { return fechar(); }
    bool end_array() override { return fechar(); }

    bool key(string_t& k) override {
        if (profundidade_ != 1) return true;
        pendente_ = -1;
        for (std::size_t i = 0; i < CAMPOS.size(); ++i) {
            if (k != CAMPOS[i]) continue;
            // A repeated member is found as its key is read, before its value.
            if (marcados_[i]) return recusar("duplicate field `" + std::string(CAMPOS[i]) + "`");
            marcados_[i] = true;
            pendente_ = static_cast<int>(i);
        }
        return true;
    }

    bool parse_error(std::size_t onde, const std::string&, const nlohmann::detail::exception& ex) override {
        // The parser's text ends with the token it last read, which could be the password:
        // keep only the description before it.
        std::string descricao = ex.what();
        const auto inicio = descricao.find("syntax error");
        descricao = inicio == std::string::npos ? "syntax error" : descricao.substr(inicio);
        const auto lido = descricao.find("; last read:");
        if (lido != std::string::npos) descricao.erase(lido);
        mensagem_ = descricao + " " + posicao(texto_, onde);
        return false;
    }

    const std::string& mensagem() const { return mensagem_; }
    Acesso acesso() && { return Acesso{std::move(valores_[0]), std::move(valores_[1]), std::move(valores_[2])}; }

private:
    bool recusar(std::string texto) {
        mensagem_ = std::move(texto) + " " + posicao(texto_, lidos_);
        return false;
    }

    // A value that is not a string where the record wants one, or inside an ignored member.
    bool escalar(const char* tipo) {
        if (profundidade_ == 0) return recusar(std::string("invalid type: ") + tipo + ", expected struct Acesso");
        if (profundidade_ > 1) return true;
        if (lista_) {
            if (elementos_ >= 3) return recusar("trailing characters");
            return recusar(std::string("invalid type: ") + tipo + ", expected a string");
        }
        if (pendente_ >= 0) return recusar(std::string("invalid type: ") + tipo + ", expected a string");
        return true;
    }

    bool abrir(bool lista) {
        if (profundidade_ == 0) {
            lista_ = lista;
        } else if (profundidade_ == 1 && (lista_ || pendente_ >= 0)) {
            if (lista_ && elementos_ >= 3) return recusar("trailing characters");
            return recusar(std::string("invalid type: ") + (lista ? "sequence" : "map") + ", expected a string");
        }
        if (profundidade_ >= json::PROFUNDIDADE_MAXIMA) return recusar("recursion limit exceeded");
        ++profundidade_;
        return true;
    }

    bool fechar() {
        --profundidade_;
        if (profundidade_ == 1) pendente_ = -1;  // an ignored member's value has ended
        if (profundidade_ != 0) return true;
        if (lista_) {
            if (elementos_ < 3) {
                return recusar("invalid length " + std::to_string(elementos_) +
                               ", expected struct Acesso with 3 elements");
            }
            return true;
        }
        for (std::size_t i = 0; i < CAMPOS.size(); ++i) {
            if (!vistos_[i]) return recusar("missing field `" + std::string(CAMPOS[i]) + "`");
        }
        return true;
    }

    std::string_view texto_;
    const std::size_t& lidos_;
    std::size_t profundidade_ = 0;
    bool lista_ = false;
    std::size_t elementos_ = 0;
    int pendente_ = -1;
    std::array<bool, 3> vistos_{};
    std::array<bool, 3> marcados_{};
    std::array<std::string, 3> valores_;
    std::string mensagem_;
};

}  // namespace

Resultado<Acesso> Acesso::de_json(std::string_view texto) {
    // The parser would skip a byte-order mark; the file never has one.
    if (texto.substr(0, 3) == "\xEF\xBB\xBF") return Erro("expected value " + posicao(texto, 1));
    std::size_t lidos = 0;
    LeitorAcesso leitor(texto, lidos);
    const char* inicio = texto.data();
    Cursor primeiro(inicio, inicio, &lidos);
    Cursor ultimo(inicio + texto.size(), inicio, &lidos);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(primeiro, ultimo, &leitor);
    } catch (const std::exception&) {
        return Erro("JSON reader failed " + posicao(texto, lidos));
    }
    if (!ok) return Erro(leitor.mensagem().empty() ? "invalid JSON " + posicao(texto, lidos) : leitor.mensagem());
    return std::move(leitor).acesso();
}

namespace {

// A JSON string literal.
std::string literal(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Resultado<std::string> sortear_letras(std::size_t n) {
    std::string saida;
    saida.reserve(n);
    std::array<unsigned char, 64> bloco{};
    while (saida.size() < n) {
        if (RAND_bytes(bloco.data(), static_cast<int>(bloco.size())) != 1) {
            return Erro("gerador aleatorio do sistema falhou");
        }
        for (const unsigned char b : bloco) {
            if (saida.size() == n) break;
            if (b >= LIMITE_SORTEIO) continue;
            saida.push_back(ALFABETO_SENHA[b % ALFABETO_SENHA.size()]);
        }
    }
    return saida;
}

Resultado<std::optional<Acesso>> Acesso::ler(const std::filesystem::path& pasta) {
    const auto caminho = pasta / "acesso.json";
    auto conteudo = arquivo::ler_limitado(caminho, arquivo::LIMITE_PADRAO);
    if (!conteudo) {
        if (conteudo.erro().numero() == ENOENT) return std::optional<Acesso>();
        return std::move(conteudo).erro().contexto("lendo " + texto::exibir(caminho));
    }
    auto acesso = de_json(*conteudo);
    if (!acesso) return std::move(acesso).erro().contexto(texto::exibir(caminho) + " invalido");
    return std::optional<Acesso>(std::move(acesso).valor());
}

Resultado<Acesso> Acesso::gerar(const std::filesystem::path& pasta) {
    std::string senha;
    for (int grupo = 0; grupo < 4; ++grupo) {
        auto letras = sortear_letras(5);
        if (!letras) return std::move(letras).erro();
        if (grupo > 0) senha += '-';
        senha += *letras;
    }
    Acesso acesso{"zarvo", std::move(senha), agora_rfc3339()};
    const std::string texto = "{\n  \"usuario\": " + literal(acesso.usuario) + ",\n  \"senha\": " +
                              literal(acesso.senha) + ",\n  \"criado\": " + literal(acesso.criado) + "\n}";
    // The password is a secret: only the owner may read the file.
    if (auto r = arquivo::gravar_atomico(pasta / "acesso.json", texto, 0600); !r) return std::move(r).erro();
    return acesso;
}

}  // namespace zarvo::dados
