// The agent's diagnostic log facade. Modules log through here; the agent's start-up
// installs the file sink. Without a sink (the control channel) nothing is written.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo::diario {

enum class Nivel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// One named field, shown as nome=valor after the message.
struct Campo {
    std::string nome;
    std::string valor;
};

using Campos = std::vector<Campo>;

// Receives every line that passes the INFO threshold.
using Destino = std::function<void(Nivel, std::string_view alvo, std::string_view mensagem,
                                   const Campos& campos)>;

// Installs (or, with an empty function, removes) the sink. Thread-safe.
void definir_destino(Destino destino);

void escrever(Nivel nivel, std::string_view alvo, std::string_view mensagem,
              const Campos& campos = {});

inline void info(std::string_view alvo, std::string_view mensagem, const Campos& campos = {}) {
    escrever(Nivel::Info, alvo, mensagem, campos);
}
inline void aviso(std::string_view alvo, std::string_view mensagem, const Campos& campos = {}) {
    escrever(Nivel::Warn, alvo, mensagem, campos);
}
inline void erro(std::string_view alvo, std::string_view mensagem, const Campos& campos = {}) {
    escrever(Nivel::Error, alvo, mensagem, campos);
}

}  // namespace zarvo::diario
