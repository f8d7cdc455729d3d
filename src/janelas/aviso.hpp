// The access notice: its record, showing and hiding it from any thread, and the notice
// window's portable part (layout, texts, reactions to input), apart from any display.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "popup.hpp"
#include "postagem.hpp"

namespace zarvo {

struct InfoAviso {
    std::string ticket;  // "#007"
    std::string modo;    // "Master" / "Suporte"
    std::string ip;
    std::vector<std::string> rotulos;
    Monotonico::time_point inicio;
};

// What the "Encerrar" button acts on: the server state implements it.
class Encerravel {
public:
    virtual ~Encerravel() = default;
    // Ends the current connection from the PC's side once its screen has started.
    virtual void encerrar_pelo_pc() = 0;
};

inline constexpr uint32_t WM_AVISO_MOSTRAR = 0x8001;
inline constexpr uint32_t WM_AVISO_ESCONDER = 0x8002;

struct AvisoAtual {
    std::mutex trava;
    std::optional<InfoAviso> aviso;
};
extern AvisoAtual AVISO_ATUAL;
extern std::atomic<Destinatario*> JANELA_AVISO;

namespace aviso {

// From any thread: store (or clear) the record, then post to the window if it exists.
void mostrar(InfoAviso info);
void esconder();

// The server state for "Encerrar"; a cell already set keeps its value.
void definir_estado(std::shared_ptr<Encerravel> estado);
std::shared_ptr<Encerravel> estado();

struct Layout : MedidasPopup {
    Ret linha[2];
    Ret botao;
    int distancia = 0;  // from the work area's top and right edges
};
Layout layout(float escala);

// "{h:02}:{m:02}:{s:02}", hours not wrapped.
std::string formatar_decorrido(int64_t segundos);
struct Textos {
    std::string linha[2];
};
Textos textos(const InfoAviso* info, Monotonico::time_point agora);
inline constexpr const char* TITULO = "Zarvo — acesso em andamento";
inline constexpr const char* ROTULO_BOTAO = "Encerrar";

namespace cores {
inline constexpr Cor FUNDO{30, 30, 30};
inline constexpr Cor PONTO_ACESO{255, 13, 13}, PONTO_APAGADO{108, 24, 24};
inline constexpr Cor LINHA[2] = {{242, 242, 242}, {154, 154, 154}};
inline constexpr Cor BOTAO[3] = {{46, 20, 20}, {74, 24, 24}, {58, 20, 20}};  // normal, over, held
inline constexpr Cor CONTORNO_BOTAO{90, 36, 36};
inline constexpr Cor TEXTO_BOTAO{255, 107, 107};
}  // namespace cores
Cor preenchimento(bool sobre, bool apertado);

inline constexpr auto PERIODO_TIMER = std::chrono::milliseconds(550);

struct EstadoJanela {
    bool aceso = true;
    bool sobre = false;
    bool apertado = false;
    bool arrastando = false;
    bool visivel = false;
};

struct Efeito {
    bool redesenhar = false;
    bool esconder = false;
    bool levantar = false;
    bool iniciar_arrasto = false;
    bool encerrar = false;
};

Efeito ao_mover(EstadoJanela& e, const Layout& l, int x, int y);
Efeito ao_sair(EstadoJanela& e);
Efeito ao_apertar(EstadoJanela& e, const Layout& l, int x, int y);
Efeito ao_soltar(EstadoJanela& e, const Layout& l, int x, int y);
Efeito ao_timer(EstadoJanela& e);
Efeito ao_mostrar(EstadoJanela& e);
Efeito ao_esconder(EstadoJanela& e);

// Top-right in the work area.
std::pair<int, int> posicao(const Ret& area, const Layout& l);

}  // namespace aviso

}  // namespace zarvo
