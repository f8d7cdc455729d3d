#include "detalhe.hpp"

#include <array>
#include <cstddef>

namespace zarvo::servidor {

namespace {

constexpr std::size_t LIMITE_DETALHE = 200;

// The library's own log prefixes ("[tag @ function]") say nothing to whoever reads the
// event log; they are dropped while they open the text.
void tirar_prefixos(std::string& s) {
    for (;;) {
        const auto abre = s.find('[');
        if (abre == std::string::npos) return;
        const auto fecha = s.find("] ", abre);
        if (fecha == std::string::npos) return;
        if (s.substr(abre, fecha - abre).find(" @ ") == std::string::npos) return;
        s.erase(abre, fecha + 2 - abre);
    }
}

// The first n characters; a continuation byte never starts one, so none is split.
std::string primeiros_caracteres(const std::string& s, std::size_t n) {
    std::size_t contados = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool continuacao = (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
        if (!continuacao) {
            if (contados == n) return s.substr(0, i);
            ++contados;
        }
    }
    return s;
}

bool contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

}  // namespace

std::string detalhe_erro(const Erro& erro) {
    std::string s = erro.texto();
    tirar_prefixos(s);
    return primeiros_caracteres(s, LIMITE_DETALHE);
}

bool e_sonda(std::string_view detalhe) {
    constexpr std::array<std::string_view, 5> sinais = {"accept_begin", "not enough bytes", "early eof",
                                                        "unexpected eof", NAO_CONCLUIU};
    for (auto s : sinais) {
        if (contem(detalhe, s)) return true;
    }
    return false;
}

std::string_view motivo_recusa(std::string_view detalhe) {
    // "redssp" alone would miss the protocol's own spelling "CredSSP", which a failed NLA
    // login names; both spellings count.
    for (std::string_view s : {"credential", "redssp", "redSSP", "NTLM"}) {
        if (contem(detalhe, s)) return "senha";
    }
    return "aperto_de_mao";
}

}  // namespace zarvo::servidor
