// The session record kept in sessao.json, its parts and its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "erro.hpp"
#include "tempo.hpp"

namespace zarvo {

enum class Modo { master = 0, suporte = 1 };
enum class EstadoSessao { AGUARDANDO = 0, ATIVO = 1, ENCERRADO = 2 };

// JSON words "master" / "suporte".
std::string_view palavra_modo(Modo modo);
// As shown to the person at the PC: "Master" / "Suporte".
std::string_view nome_modo(Modo modo);
// "AGUARDANDO", "ATIVO", "ENCERRADO".
std::string_view palavra_estado(EstadoSessao estado);

struct Opcoes {
    bool mouse = false;
    bool teclado = false;
    bool print = false;
    bool gravar = false;
    bool chat = false;
    bool arquivos = false;

    // Exactly six bytes, each "s" or "n", in the order mouse, teclado, print, gravar, chat, arquivos.
    static std::optional<Opcoes> de_letras(std::string_view letras);
    bool operator==(const Opcoes&) const = default;
};

struct Sessao {
    uint32_t ticket = 0;
    Modo modo = Modo::master;
    Opcoes opcoes;
    std::string operador;
    std::string inicio;
    EstadoSessao estado = EstadoSessao::AGUARDANDO;
    std::optional<std::string> ativo_desde;
    std::optional<std::string> fim;
    std::optional<uint64_t> duracao_s;
    std::optional<std::string> encerrado_por;

    // Labels of the options that are set: mouse, teclado, gravar, print, chat, arquivos.
    std::vector<std::string> rotulos() const;
    // "#" and the ticket padded to three digits.
    std::string rotulo_ticket() const;
    // Closes the record in memory (no file is written); a closed record stays as it is.
    void encerrar(std::string_view por);
    void encerrar_em(std::string_view por, Instante agora);

    bool operator==(const Sessao&) const = default;
};

namespace sessao {

// The pretty JSON text written to sessao.json.
std::string para_json(const Sessao& s);
// The strict reader; nothing when the text is refused.
std::optional<Sessao> de_json(std::string_view texto);

// A label promising that local input is blocked: its last nine bytes are "bloqueado".
bool rotulo_bloqueado(std::string_view rotulo);
// The labels of a suporte request: the "bloqueado" ones only where blocking can work.
std::vector<std::string> rotulos_pedido(const Sessao& s, bool trava_disponivel);
// The labels of the notice: the "bloqueado" ones removed, and the one label
// "teclado e mouse bloqueados" in front when the block was actually made.
std::vector<std::string> rotulos_aviso(const Sessao& s, bool travado);

}  // namespace sessao
}  // namespace zarvo
