// The suporte request watcher and its answer, plus the consent window's portable part:
// its layout, texts and reactions to input, apart from any display.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "erro.hpp"
#include "popup.hpp"
#include "postagem.hpp"
#include "sessao.hpp"
#include "sessao_arquivos.hpp"

namespace zarvo {

struct PedidoPendente {
    std::string operador;
    std::vector<std::string> rotulos;
    Monotonico::time_point prazo;
    uint32_t ticket = 0;
};

// Messages to the consent window.
inline constexpr uint32_t WM_PEDIDO_MOSTRAR = 0x800B;
inline constexpr uint32_t WM_PEDIDO_ESCONDER = 0x800C;

// Process-wide state shared by the thread "pedido" and the main thread.
struct PedidoAtual {
    std::mutex trava;
    std::optional<PedidoPendente> pedido;
};
extern PedidoAtual PEDIDO_ATUAL;
extern std::atomic<uint32_t> TICKET_MOSTRADO;
extern std::atomic<uint32_t> TICKET_RESPONDIDO;
extern std::atomic<Destinatario*> JANELA_PEDIDO;

namespace pedido {

inline constexpr auto PERIODO = std::chrono::milliseconds(250);
inline constexpr auto VALIDADE = std::chrono::seconds(60);
inline constexpr auto MINIMO_RESTANTE = std::chrono::milliseconds(500);

// The watcher's decision for one pass.
struct Decisao {
    enum class Acao { Nada, Retirar, Publicar };
    Acao acao = Acao::Nada;
    std::chrono::nanoseconds restante{0};  // for Publicar
};
Decisao decidir(const std::optional<Sessao>& registro, uint32_t mostrado, uint32_t respondido,
                Instante agora);

// One pass of the watcher at the given clocks; `trava_disponivel` decides the labels.
void passo(const Arquivos& arquivos, Instante agora, Monotonico::time_point agora_mono,
           bool trava_disponivel);

// Withdraws the shown request, if any.
void retirar();

// Keeps `arquivos` for the answer and starts the thread "pedido"; an error when the
// thread cannot be started (start-up treats it as fatal). `trava_disponivel` is
// trava::disponivel, asked by the caller on the main thread before any thread starts.
Vazio vigiar(std::shared_ptr<const Arquivos> arquivos, bool trava_disponivel);
// The thread's body: a pass every PERIODO until parar_vigia.
void vigiar_sessao(std::shared_ptr<const Arquivos> arquivos, bool trava_disponivel);

// For tests: ends every watcher thread (true once all have ended within `prazo`) and
// forgets the folder kept by vigiar, so that the next vigiar starts afresh.
bool parar_vigia(std::chrono::milliseconds prazo = std::chrono::seconds(10));

// The folder given to vigiar, or null.
std::shared_ptr<const Arquivos> arquivos_pedido();

// Writes the answer once per ticket (see responder_em).
Vazio responder(uint32_t ticket, bool permitir);
// The same in the given folder (null: "pedido sem pasta").
Vazio responder_em(const Arquivos* arquivos, uint32_t ticket, bool permitir);

// --- The consent window, portable part ---

// `canto` is the corner ellipse of the outline too.
struct Layout : MedidasPopup {
    Ret linha[3];
    Ret botao[2];  // 0 "Recusar", 1 "Permitir"
};
Layout layout(float escala);

inline constexpr uint8_t NENHUM = 2;
// The button under a point: 0, 1 or NENHUM.
uint8_t botao_em(const Layout& l, int x, int y);

struct Textos {
    std::string linha[3];
};
// Seconds shown by the countdown: rounded up, 0 once the deadline has passed.
int64_t segundos_contagem(Monotonico::time_point prazo, Monotonico::time_point agora);
Textos textos(const PedidoPendente* p, Monotonico::time_point agora);
inline constexpr const char* TITULO = "Zarvo — pedido de acesso (Suporte)";
inline constexpr const char* ROTULO_BOTAO[2] = {"Recusar", "Permitir"};

namespace cores {
inline constexpr Cor FUNDO{20, 20, 20}, CONTORNO{56, 56, 56};
inline constexpr Cor PONTO_ACESO{255, 13, 13}, PONTO_APAGADO{108, 24, 24};
inline constexpr Cor LINHA[3] = {{242, 242, 242}, {154, 154, 154}, {200, 200, 200}};
// Per button: normal, mouse over, held down.
inline constexpr Cor PREENCHIMENTO[2][3] = {{{38, 38, 38}, {51, 51, 51}, {28, 28, 28}},
                                            {{204, 255, 0}, {220, 255, 77}, {168, 212, 0}}};
inline constexpr Cor CONTORNO_RECUSAR{64, 64, 64};
inline constexpr Cor TEXTO_BOTAO[2] = {{242, 242, 242}, {10, 10, 10}};
}  // namespace cores
// The fill of a button: held down wins over mouse over.
Cor preenchimento(uint8_t indice, uint8_t sobre, uint8_t apertado);
Cor contorno(uint8_t indice, uint8_t sobre, uint8_t apertado);

inline constexpr auto PERIODO_TIMER = std::chrono::milliseconds(500);

// The window's own state and how it reacts; the platform layer does what the effects say.
struct EstadoJanela {
    bool aceso = true;
    uint8_t sobre = NENHUM;
    uint8_t apertado = NENHUM;
    uint32_t ticket_apertado = 0;  // the request on screen when the button went down
    bool arrastando = false;
    bool visivel = false;
};

struct Efeito {
    bool redesenhar = false;
    bool esconder = false;
    bool levantar = false;     // back on top of the other windows
    bool iniciar_arrasto = false;
    std::optional<std::pair<uint32_t, bool>> responder;  // ticket, permitir
};

// `ticket_na_tela`: the ticket of the request in PEDIDO_ATUAL (0: none).
Efeito ao_mover(EstadoJanela& e, const Layout& l, int x, int y);
Efeito ao_sair(EstadoJanela& e);
Efeito ao_apertar(EstadoJanela& e, const Layout& l, int x, int y, uint32_t ticket_na_tela);
Efeito ao_soltar(EstadoJanela& e, const Layout& l, int x, int y, uint32_t ticket_na_tela);
// `restante`: what is left of the request on screen, nothing when there is none.
Efeito ao_timer(EstadoJanela& e, std::optional<std::chrono::nanoseconds> restante);
Efeito ao_mostrar(EstadoJanela& e);
Efeito ao_esconder(EstadoJanela& e);

// Where the window goes: centred horizontally, a third of the way down the work area.
std::pair<int, int> posicao(const Ret& area, const Layout& l);

}  // namespace pedido
}  // namespace zarvo
