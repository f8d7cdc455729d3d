/*
 * Puts the server together in order: a shared flag for suspended output, the system effects, the
 * desktop-size query, and a display source that captures through X11. Then it prepares the TLS
 * material and login and opens the listener. Each accepted connection becomes a FreeRDP run that
 * shares the source and flag, inside the serving loop. If any set-up step fails, its error is
 * returned before a connection is served.
 */
#include "montagem.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "captura_x11.hpp"
#include "diario.hpp"
#include "fonte_tela.hpp"
#include "laco.hpp"
#include "rdp_freerdp.hpp"

namespace zarvo::servidor {

Vazio servir(Config config, dados::Acesso acesso, dados::Identidade identidade, std::shared_ptr<Estado> estado,
             int parar) {
    auto saida_suspensa = std::make_shared<std::atomic<bool>>(false);
    auto efeitos = efeitos_do_sistema();
    // The desktop size is asked of $DISPLAY until the first capture has stored it.
    captura_x11::instalar_consulta_sistema();
    auto fonte = std::make_shared<FonteTela>(estado, saida_suspensa, efeitos,
                                             [](captura::Partida p) { captura_x11::capturar(std::move(p)); });
    // The TLS policy must be in place before the first connection's SSL context is created, so
    // this runs before the listener opens.
    auto seguranca = rdp::preparar(identidade, acesso, config.nla);
    if (!seguranca) return std::move(seguranca).erro();
    auto escuta = abrir_escuta(config.escutar);
    if (!escuta) return std::move(escuta).erro();
    diario::info(ALVO, "Zarvo agente no ar",
                 {{"endereco", config.escutar.texto()}, {"nla", config.nla ? "true" : "false"}});
    // Every connection shares the one Seguranca, the source and the flag.
    IniciarExecucao iniciar = [seguranca = std::move(*seguranca), fonte, saida_suspensa](ConexaoAceita c) {
        return rdp::iniciar(std::move(c), seguranca, fonte, saida_suspensa);
    };
    servir_conexoes(std::move(*escuta), std::move(estado), std::move(efeitos), std::move(iniciar), LIMITE_APERTO,
                    parar);
    return {};
}

}  // namespace zarvo::servidor
