// A test window that covers a display and records the input it receives, together with the
// raw input events of the whole display (which arrive even while devices are grabbed).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zarvo::teste {

struct Recebido {
    enum Tipo { TeclaDesce, TeclaSobe, BotaoDesce, BotaoSobe, Movimento, BrutoTecla, BrutoBotao } tipo;
    unsigned long keysym = 0;  // keys: the keysym of level 1
    unsigned detalhe = 0;      // keycode or button
    int x = 0, y = 0;          // motion: root position
    int origem = 0;            // raw events: the device they came from
};

class JanelaTeste {
public:
    explicit JanelaTeste(const std::string& display);
    ~JanelaTeste();
    JanelaTeste(const JanelaTeste&) = delete;
    JanelaTeste& operator=(const JanelaTeste&) = delete;

    Display* display() const { return dpy_; }

    // Reads events until the predicate holds on everything received, or the deadline passes.
    bool esperar(const std::function<bool(const std::vector<Recebido>&)>& pronto,
                 std::chrono::milliseconds prazo = std::chrono::seconds(10));
    // Reads what has arrived so far, after a round trip to the server.
    void sincronizar();
    const std::vector<Recebido>& recebidos() const { return recebidos_; }
    void limpar() { recebidos_.clear(); }

    // Only the events of one type, as keysyms (keys) or details (buttons).
    std::vector<unsigned long> keysyms(Recebido::Tipo tipo) const;
    std::vector<unsigned> detalhes(Recebido::Tipo tipo) const;

    KeyCode keycode(unsigned long keysym) const;
    // An XTest key tap from this connection.
    void tocar_xtest(unsigned long keysym);

private:
    void ler_pendentes();
    unsigned long keysym_atual(unsigned keycode);

    Display* dpy_ = nullptr;
    Window janela_ = 0;
    int opcode_xi_ = 0;
    std::vector<Recebido> recebidos_;
};

}  // namespace zarvo::teste
