// An RDP client of our own for the integration tests and benchmarks: libfreerdp-client2 with
// its software GDI and no display. It keeps the decoded desktop, the last pointer shape and a
// few counters, sends input, and can stop reading its socket to play a stalled client.
// Every FreeRDP call for a connection is made on the client's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "erro.hpp"

namespace zarvo::teste {

struct OpcoesClienteRdp {
    std::string host = "127.0.0.1";
    int porta = 3390;
    std::string usuario;
    std::string senha;
    std::string dominio;  // empty: none
    bool nla = true;      // true: TLS with CredSSP only; false: TLS only
    // The server certificate's SHA-256 in FreeRDP's form ("aa:bb:..."); any other
    // certificate is refused.
    std::string impressao;
    bool remotefx = false;     // announce RemoteFX (surface bits); else plain bitmap updates
    int largura = 1024;        // desktop size asked for
    int altura = 768;
    bool redimensionar = true;  // announce DesktopResize
    std::chrono::milliseconds prazo_conexao{20000};
};

// The decoded desktop: rows top-down, 4 bytes a pixel in the order B, G, R, X.
struct Quadro {
    int largura = 0;
    int altura = 0;
    std::vector<std::uint8_t> bgrx;

    // 0xRRGGBB of one pixel.
    std::uint32_t rgb(int x, int y) const;
    // Saves as binary PPM (P6).
    Vazio salvar_ppm(const std::string& caminho) const;
};

// The pointer as the server last set it.
struct PonteiroRecebido {
    enum class Tipo { Nenhum, Oculto, Padrao, Forma } tipo = Tipo::Nenhum;
    int largura = 0;
    int altura = 0;
    int x_quente = 0;
    int y_quente = 0;
    std::vector<std::uint32_t> argb;  // rows top-down, 0xAARRGGBB
};

struct ContadoresRdp {
    std::uint64_t atualizacoes = 0;        // paints that changed part of the desktop
    std::uint64_t quadros = 0;             // frame-end markers
    std::uint64_t bytes_recebidos = 0;     // as the library counts them
    std::uint64_t redimensionamentos = 0;  // desktop resizes after the connection
    std::uint64_t ponteiros = 0;           // pointer changes
    std::uint64_t bitmaps = 0;             // rectangles of bitmap updates (planar and others)
    std::uint64_t superficies = 0;         // surface bits commands (RemoteFX)
};

enum class BotaoRdp { Esquerdo, Direito, Meio, X1, X2 };

class ClienteRdp {
public:
    explicit ClienteRdp(OpcoesClienteRdp opcoes);
    ~ClienteRdp();  // disconnects and joins the client's thread
    ClienteRdp(const ClienteRdp&) = delete;
    ClienteRdp& operator=(const ClienteRdp&) = delete;

    // Connects (blocking, bounded by prazo_conexao); FreeRDP's error text on failure. Once.
    Vazio conectar();

    // A copy of the desktop as decoded so far.
    Quadro quadro() const;
    // The first desktop state, from now on, for which `condicao` holds (checked at once and
    // after each paint), or nothing when the time is up or the connection ends. `condicao`
    // runs under the client's lock: it must not call the client.
    std::optional<Quadro> esperar(const std::function<bool(const Quadro&)>& condicao,
                                  std::chrono::milliseconds prazo);

    PonteiroRecebido ponteiro() const;
    // As esperar, for the pointer.
    std::optional<PonteiroRecebido> esperar_ponteiro(
        const std::function<bool(const PonteiroRecebido&)>& condicao, std::chrono::milliseconds prazo);

    ContadoresRdp contadores() const;

    // Input, sent in order from the client's thread; dropped while not connected.
    void tecla(std::uint16_t scancode, bool desce, bool estendida = false);
    void unicode(std::uint16_t codigo, bool desce);
    void mover(int x, int y);
    void botao(BotaoRdp botao, bool desce, int x, int y);
    // One notch is 120; positive away from the user (up) or to the right.
    void roda(int delta, bool horizontal, int x, int y);
    // Lock key state (KBD_SYNC_* flags).
    void sincronizar(std::uint32_t travas);

    // While true the socket is not read at all (input is still sent).
    void pausar_leitura(bool pausar);

    // Ends the connection and waits for the client's thread.
    void desconectar();
    bool conectado() const;
    // The connection ended without desconectar(): the server closed it or it failed.
    bool caiu() const;
    // Waits until the connection has ended (true) or the time is up.
    bool esperar_fim(std::chrono::milliseconds prazo);
    // FreeRDP's text for how the connection ended (empty while it runs).
    std::string motivo_fim() const;

    struct Interno;

private:
    std::shared_ptr<Interno> i_;
};

}  // namespace zarvo::teste
