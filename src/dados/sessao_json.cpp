// The text of sessao.json: an exact pretty writer and a strict reader.
#include <array>
#include <cstdio>

#include "json_leitura.hpp"
#include "sessao.hpp"

namespace zarvo::sessao {

namespace {

void escrever_texto(std::string& saida, std::string_view s) {
    saida += '"';
    for (const char ch : s) {
        // Going through unsigned char keeps bytes of 0x80 and above out of the c < 0x20 branch; as
        // a signed char they would be negative and be escaped.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': saida += "\\\""; break;
            case '\\': saida += "\\\\"; break;
            case '\b': saida += "\\b"; break;
            case '\f': saida += "\\f"; break;
            case '\n': saida += "\\n"; break;
            case '\r': saida += "\\r"; break;
            case '\t': saida += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    saida += esc;
                } else {
                    saida += ch;
                }
        }
    }
    saida += '"';
}

const char* booleano(bool b) { return b ? "true" : "false"; }

}  // namespace

// Builds the text by hand, so the layout is fixed: two-space indent, the keys in one order, and
// the six options nested one per line. Each of the four optional fields is appended only when set,
// and each appended piece starts with ",\n", so no trailing comma appears. The text ends at "}"
// with no final newline.
std::string para_json(const Sessao& s) {
    std::string t = "{\n";
    t += "  \"ticket\": " + std::to_string(s.ticket) + ",\n";
    t += "  \"modo\": \"" + std::string(palavra_modo(s.modo)) + "\",\n";
    t += "  \"opcoes\": {\n";
    const std::array<std::pair<const char*, bool>, 6> opcoes{{{"mouse", s.opcoes.mouse},
                                                             {"teclado", s.opcoes.teclado},
                                                             {"print", s.opcoes.print},
                                                             {"gravar", s.opcoes.gravar},
                                                             {"chat", s.opcoes.chat},
                                                             {"arquivos", s.opcoes.arquivos}}};
    for (std::size_t i = 0; i < opcoes.size(); ++i) {
        t += "    \"" + std::string(opcoes[i].first) + "\": " + booleano(opcoes[i].second);
        // Only the last option line goes without a comma.
        t += i + 1 < opcoes.size() ? ",\n" : "\n";
    }
    t += "  },\n";
    t += "  \"operador\": ";
    escrever_texto(t, s.operador);
    t += ",\n  \"inicio\": ";
    escrever_texto(t, s.inicio);
    t += ",\n  \"estado\": \"" + std::string(palavra_estado(s.estado)) + "\"";
    if (s.ativo_desde) {
        t += ",\n  \"ativo_desde\": ";
        escrever_texto(t, *s.ativo_desde);
    }
    if (s.fim) {
        t += ",\n  \"fim\": ";
        escrever_texto(t, *s.fim);
    }
    if (s.duracao_s) t += ",\n  \"duracao_s\": " + std::to_string(*s.duracao_s);
    if (s.encerrado_por) {
        t += ",\n  \"encerrado_por\": ";
        escrever_texto(t, *s.encerrado_por);
    }
    t += "\n}";
    return t;
}

namespace {

using json::Valor;

// de_json reads these by index: the first six are required and the last four optional. In the list
// form of the record, this order also decides which position fills which field.
constexpr std::array<std::string_view, 10> CAMPOS{"ticket", "modo",        "opcoes", "operador",  "inicio",
                                                  "estado", "ativo_desde", "fim",    "duracao_s", "encerrado_por"};
constexpr std::array<std::string_view, 6> CAMPOS_OPCOES{"mouse", "teclado", "print", "gravar", "chat", "arquivos"};

// Picks the named members of an object in the order of `nomes`; a repeated name refuses
// the object, unknown keys are skipped. A missing member stays null.
template <std::size_t N>
std::optional<std::array<const Valor*, N>> campos_do_objeto(const Valor& v,
                                                             const std::array<std::string_view, N>& nomes) {
    // Starts all null, so a member the object lacks reads as missing.
    std::array<const Valor*, N> achados{};
    for (const auto& [chave, valor] : v.membros) {
        for (std::size_t i = 0; i < N; ++i) {
            if (chave != nomes[i]) continue;
            // A name seen twice refuses the whole object rather than letting the later value win.
            if (achados[i]) return std::nullopt;
            achados[i] = &valor;
        }
    }
    return achados;
}

template <std::size_t N>
std::optional<std::array<const Valor*, N>> campos(const Valor& v, const std::array<std::string_view, N>& nomes) {
    // An object is read by member names. A list must have exactly N values, taken by position; for
    // CAMPOS that is a list of 10. Any other type or length refuses.
    if (v.tipo == Valor::Tipo::Objeto) return campos_do_objeto(v, nomes);
    if (v.tipo != Valor::Tipo::Lista || v.lista.size() != N) return std::nullopt;
    std::array<const Valor*, N> achados{};
    for (std::size_t i = 0; i < N; ++i) achados[i] = &v.lista[i];
    return achados;
}

// Treats an explicit JSON null the same as a missing member.
bool presente(const Valor* v) { return v && !v->nulo(); }

// A unit word: "palavra" or {"palavra": null}.
std::optional<std::string_view> palavra(const Valor& v) {
    if (v.tipo == Valor::Tipo::Texto) return std::string_view(v.texto);
    // Accepts a one-member object whose value is null, so {"master": null} reads like "master".
    if (v.tipo == Valor::Tipo::Objeto && v.membros.size() == 1 && v.membros[0].valor.nulo()) {
        return std::string_view(v.membros[0].chave);
    }
    return std::nullopt;
}

std::optional<Opcoes> ler_opcoes(const Valor& v) {
    auto c = campos(v, CAMPOS_OPCOES);
    if (!c) return std::nullopt;
    // Every one of the six options must be present and boolean; one missing or mistyped option
    // refuses the whole opcoes.
    bool b[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const Valor* x = (*c)[i];
        if (!x || x->tipo != Valor::Tipo::Booleano) return std::nullopt;
        b[i] = x->booleano;
    }
    return Opcoes{b[0], b[1], b[2], b[3], b[4], b[5]};
}

// An optional text field: absent when missing or null; refused when of another type.
bool texto_opcional(const Valor* v, std::optional<std::string>& destino) {
    if (!presente(v)) return true;
    if (v->tipo != Valor::Tipo::Texto) return false;
    destino = v->texto;
    return true;
}

}  // namespace

// Parses, picks the fields, and requires the first six to be present and non-null. Each field's
// type is then checked in turn. Any mismatch returns nothing, never a partly filled record.
std::optional<Sessao> de_json(std::string_view texto) {
    const auto raiz = json::ler(texto);
    if (!raiz) return std::nullopt;
    const auto c = campos(*raiz, CAMPOS);
    if (!c) return std::nullopt;
    const auto& f = *c;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!presente(f[i])) return std::nullopt;
    }
    Sessao s;
    // The ticket must be a SemSinal value that fits in 32 bits; 4294967296 is refused instead of
    // wrapping.
    if (f[0]->tipo != Valor::Tipo::SemSinal || f[0]->sem_sinal > 0xFFFFFFFFull) return std::nullopt;
    s.ticket = static_cast<uint32_t>(f[0]->sem_sinal);

    // For any other shape, palavra gives nothing, which equals neither word and falls to the
    // refusal.
    const auto modo = palavra(*f[1]);
    if (modo == "master") {
        s.modo = Modo::master;
    } else if (modo == "suporte") {
        s.modo = Modo::suporte;
    } else {
        return std::nullopt;
    }

    const auto opcoes = ler_opcoes(*f[2]);
    if (!opcoes) return std::nullopt;
    s.opcoes = *opcoes;

    if (f[3]->tipo != Valor::Tipo::Texto || f[4]->tipo != Valor::Tipo::Texto) return std::nullopt;
    s.operador = f[3]->texto;
    s.inicio = f[4]->texto;

    const auto estado = palavra(*f[5]);
    if (estado == "AGUARDANDO") {
        s.estado = EstadoSessao::AGUARDANDO;
    } else if (estado == "ATIVO") {
        s.estado = EstadoSessao::ATIVO;
    } else if (estado == "ENCERRADO") {
        s.estado = EstadoSessao::ENCERRADO;
    } else {
        return std::nullopt;
    }

    // The optional texts stay absent when missing or null, but a number or other type there
    // refuses the record.
    if (!texto_opcional(f[6], s.ativo_desde) || !texto_opcional(f[7], s.fim)) return std::nullopt;
    if (presente(f[8])) {
        if (f[8]->tipo != Valor::Tipo::SemSinal) return std::nullopt;
        // Any SemSinal value is taken, with no upper bound checked here.
        s.duracao_s = f[8]->sem_sinal;
    }
    if (!texto_opcional(f[9], s.encerrado_por)) return std::nullopt;
    return s;
}

}  // namespace zarvo::sessao
