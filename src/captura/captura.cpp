/*
 * Turns a captured desktop into display updates and runs the capture thread that sends them.
 * Bitmaps are copied out of a Quadro by copiar_retangulo; large buffers come from, and return to,
 * a process-wide Reserva through the deleter compartilhar installs. The rectangle helpers clip
 * platform rectangles to the monitor, drop what lies outside, choose what to send and decide when
 * one read is cheaper than several. Captura::executar builds a Duplicacao from the Fonte, retrying
 * while preparation fails, and ends on a size change. duplicar paces pictures at INTERVALO, sends
 * pointer news before bitmaps, and reports either the end of the thread or an error that triggers
 * a restart.
 */
#include "captura.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "diario.hpp"

namespace zarvo::captura {

namespace {
// Largest value the 16-bit Bitmap and NovoTamanho fields hold; larger rectangles are refused and
// sizes are clamped to it.
constexpr uint32_t MAXIMO_16 = 65535;

// Buffers of big bitmaps come back here when their last holder drops them, so that the next
// frames reuse pages already mapped instead of faulting in fresh ones each time (a 4K frame
// is 33 MB). As many are kept as can be on their way at once (the channel full, one being
// made, one held by the encoder); smaller bitmaps are left to the allocator.
class Reserva {
public:
    static constexpr size_t MINIMO = 256 * 1024;
    static constexpr size_t LIVRES = CAPACIDADE_CANAL + 2;

    // Each deleter made by compartilhar holds its own copy of this pointer, so the reserve stays
    // alive as long as any big bitmap is still held.
    static const std::shared_ptr<Reserva>& do_processo() {
        static const std::shared_ptr<Reserva> r = std::make_shared<Reserva>();
        return r;
    }
    // An empty vector with room for `bytes`.
    std::vector<uint8_t> tomar(size_t bytes) {
        std::vector<uint8_t> v;
        {
            std::lock_guard g(m_);
            auto melhor = livres_.end();
            // Best fit: with free capacities of 40 MB and 34 MB, a request for 33 MB takes the 34
            // MB buffer. If none is large enough, a fresh empty vector is used.
            for (auto i = livres_.begin(); i != livres_.end(); ++i)
                if (i->capacity() >= bytes && (melhor == livres_.end() || i->capacity() < melhor->capacity())) melhor = i;
            if (melhor != livres_.end()) {
                v = std::move(*melhor);
                livres_.erase(melhor);
            }
        }
        // clear keeps the capacity, so reserve only allocates when no free buffer fitted.
        v.clear();
        v.reserve(bytes);
        return v;
    }
    void devolver(std::vector<uint8_t>&& v) {
        std::lock_guard g(m_);
        // Beyond LIVRES buffers (6), a returned vector is simply destroyed and its memory freed.
        if (livres_.size() < LIVRES) livres_.push_back(std::move(v));
    }

private:
    std::mutex m_;
    std::vector<std::vector<uint8_t>> livres_;
};

// A vector and the view of it that bitmaps carry.
struct Guardado {
    std::vector<uint8_t> dados;
    std::span<const uint8_t> vista;
};

Pixels compartilhar(std::vector<uint8_t>&& dados) {
    // The test is on capacity, not size, so a small copy made into a reused large buffer still
    // goes back to the reserve.
    if (dados.capacity() < Reserva::MINIMO) return pixels(std::make_shared<const std::vector<uint8_t>>(std::move(dados)));
    auto* g = new Guardado{std::move(dados), {}};
    g->vista = {g->dados.data(), g->dados.size()};
    // The Pixels points at g->vista; the deleter ignores its argument, hands the vector back to
    // the reserve and frees g.
    return Pixels(&g->vista, [g, r = Reserva::do_processo()](const std::span<const uint8_t>*) {
        r->devolver(std::move(g->dados));
        delete g;
    });
}
}  // namespace

Pixels pixels(std::shared_ptr<const std::vector<uint8_t>> v) {
    // A null vector gives a null Pixels.
    if (!v) return nullptr;
    struct Vista {
        std::shared_ptr<const std::vector<uint8_t>> dono;
        std::span<const uint8_t> vista;
    };
    auto p = std::make_shared<Vista>();
    p->vista = {v->data(), v->size()};
    p->dono = std::move(v);
    // Aliasing constructor: the result shares ownership of p, which owns v, but points at p's
    // span.
    return Pixels(p, &p->vista);
}

std::vector<RetanguloBordas> no_monitor(const std::vector<RetanguloBordas>& tela, uint32_t x, uint32_t y,
                                        uint32_t largura, uint32_t altura) {
    // 64-bit: the platform's edges are signed 32-bit, the monitor's unsigned.
    const int64_t esquerda = x, topo = y, direita = esquerda + largura, baixo = topo + altura;
    std::vector<RetanguloBordas> saida;
    saida.reserve(tela.size());
    for (const auto& b : tela) {
        // Intersection with the monitor. Monitor at (1920,0), 1920x1080, and screen edges
        // (1800,100,2000,200) give (1920,100,2000,200), stored as (0,100,80,200) after subtracting
        // the corner.
        const int64_t e = std::max<int64_t>(b.esquerda, esquerda), t = std::max<int64_t>(b.topo, topo);
        const int64_t d = std::min<int64_t>(b.direita, direita), f = std::min<int64_t>(b.baixo, baixo);
        if (d <= e || f <= t) continue;
        saida.push_back({static_cast<int32_t>(e - esquerda), static_cast<int32_t>(t - topo),
                         static_cast<int32_t>(d - esquerda), static_cast<int32_t>(f - topo)});
    }
    return saida;
}

std::vector<Retangulo> converter_retangulos(const std::vector<RetanguloBordas>& lista, uint32_t largura,
                                            uint32_t altura) {
    std::vector<Retangulo> saida;
    saida.reserve(lista.size());
    for (const auto& b : lista) {
        // The negative checks come before the unsigned casts, so a rectangle reaching left of or
        // above the desktop cannot wrap into a huge coordinate.
        if (b.direita <= b.esquerda || b.baixo <= b.topo || b.esquerda < 0 || b.topo < 0) continue;
        const uint32_t esquerda = static_cast<uint32_t>(b.esquerda);
        const uint32_t topo = static_cast<uint32_t>(b.topo);
        // Clipping at the far edges: with largura 1920, edges (1900,0,2000,10) become x 1900,
        // width 20.
        const uint32_t direita = std::min(static_cast<uint32_t>(b.direita), largura);
        const uint32_t baixo = std::min(static_cast<uint32_t>(b.baixo), altura);
        if (direita <= esquerda || baixo <= topo) continue;
        saida.push_back({esquerda, topo, direita - esquerda, baixo - topo});
    }
    return saida;
}

std::vector<Retangulo> retangulos_a_enviar(const std::vector<Retangulo>& lista, bool inteiro, uint32_t largura,
                                           uint32_t altura) {
    if (inteiro) return {Retangulo{0, 0, largura, altura}};
    // With 9 or more rectangles, one bounding box is sent, however much unchanged area it spans.
    if (lista.size() >= 9) {
        Retangulo u = lista.front();
        for (size_t i = 1; i < lista.size(); ++i) u = tela::unir_retangulos(u, lista[i]);
        return {u};
    }
    return lista;
}

std::optional<Bitmap> copiar_retangulo(const Quadro& q, const Retangulo& r) {
    if (r.x > MAXIMO_16 || r.y > MAXIMO_16 || r.largura == 0 || r.largura > MAXIMO_16 || r.altura == 0 ||
        r.altura > MAXIMO_16)
        return std::nullopt;
    // The rectangle must start at or after the frame's origin, or the subtractions below would
    // wrap.
    if (r.x < q.origem_x || r.y < q.origem_y) return std::nullopt;
    const uint64_t linha = static_cast<uint64_t>(r.largura) * 4;
    const uint64_t coluna = static_cast<uint64_t>(r.x - q.origem_x) * 4;
    const uint64_t passo = q.passo;
    // All 64-bit: at most 65535 rows of a 16-bit-wide rectangle, far from overflowing.
    for (uint64_t i : {uint64_t{0}, static_cast<uint64_t>(r.altura) - 1}) {
        const uint64_t inicio = (r.y - q.origem_y + i) * passo + coluna;
        // inicio is compared first, so q.tamanho - inicio never wraps.
        if (inicio > q.tamanho || linha > q.tamanho - inicio) return std::nullopt;
    }
    // This keeps each row within its own stride, so the bitmap never takes bytes from the next
    // row.
    if (coluna + linha > passo) return std::nullopt;  // it would run into the next row
    // Reserved, not zero-filled: every byte is written by the row copies.
    std::vector<uint8_t> dados =
        linha * r.altura >= Reserva::MINIMO ? Reserva::do_processo()->tomar(linha * r.altura) : std::vector<uint8_t>();
    dados.reserve(linha * r.altura);
    for (uint32_t i = 0; i < r.altura; ++i) {
        const uint8_t* fonte = q.dados + (static_cast<uint64_t>(r.y - q.origem_y) + i) * passo + coluna;
        dados.insert(dados.end(), fonte, fonte + linha);
    }
    Bitmap b;
    b.x = static_cast<uint16_t>(r.x);
    b.y = static_cast<uint16_t>(r.y);
    b.largura = static_cast<uint16_t>(r.largura);
    b.altura = static_cast<uint16_t>(r.altura);
    b.dados = compartilhar(std::move(dados));
    return b;
}

std::optional<Retangulo> leitura_conjunta(const std::vector<Retangulo>& rs) {
    // A single rectangle is its own read, so there is nothing to join.
    if (rs.size() < 2) return std::nullopt;
    Retangulo u = rs.front();
    uint64_t soma = 0;
    for (const auto& r : rs) {
        u = tela::unir_retangulos(u, r);
        // soma is the plain sum of the areas. Two 100x100 rectangles at (0,0) and (1000,1000) give
        // a box of 1,210,000 pixels against a soma of 20,000, so each is read alone. Two 200x100
        // side by side give a box of 40,000, under 65,536, so they are read together.
        soma += uint64_t{r.largura} * r.altura;
    }
    const uint64_t caixa = uint64_t{u.largura} * u.altura;
    if (caixa <= LEITURA_CONJUNTA_PEQUENA || caixa <= 2 * soma) return u;
    return std::nullopt;
}

std::vector<AtualizacaoTela> montar_atualizacoes(const Quadro& q, const std::vector<Retangulo>& rs) {
    std::vector<AtualizacaoTela> saida;
    saida.reserve(rs.size());
    for (const auto& r : rs)
        if (auto b = copiar_retangulo(q, r)) saida.emplace_back(std::move(*b));
    return saida;
}

Envio enviar_atualizacoes(RemetenteTela& remetente, std::vector<AtualizacaoTela> atualizacoes) {
    for (auto& a : atualizacoes)
        if (!remetente.enviar(std::move(a))) return Envio::receptor_ausente;
    return Envio::enviado;
}

namespace {

class RelogioDoSistema final : public Relogio {
public:
    Instante agora() override { return std::chrono::steady_clock::now(); }
    void dormir(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

AtualizacaoTela como_atualizacao(const cursor::Ponteiro& p) {
    // Any pointer that is not a FormaPonteiro is sent as the default pointer.
    if (auto* f = std::get_if<cursor::FormaPonteiro>(&p)) return *f;
    return cursor::PonteiroPadrao{};
}

// How one duplication's run ended.
struct Fim {};

// The state of one capture thread for its whole life.
class Captura {
public:
    Captura(Fonte& fonte, Partida partida, Relogio& relogio, std::string_view alvo)
        : fonte_(fonte), p_(std::move(partida)), relogio_(relogio), alvo_(alvo) {}

    void executar() {
        if (!p_.remetente.receptor_vivo()) return;
        bool avisado = false;
        for (;;) {
            auto preparo = fonte_.preparar();
            if (!preparo) {
                // Only the first failure of a run is logged; avisado is cleared again after a
                // duplication that ends in a restart.
                if (!avisado) diario::aviso(alvo_, "captura indisponivel, tentando de novo: " + preparo.erro().texto());
                relogio_.dormir(PAUSA_PREPARO);
                avisado = true;
                if (!p_.remetente.receptor_vivo()) return;
                continue;
            }
            std::unique_ptr<Duplicacao> dup = std::move(preparo).valor();
            const uint32_t l = dup->largura();
            const uint32_t a = dup->altura();
            const auto [ox, oy] = dup->origem();
            tela::guardar_monitor({ox, oy, l, a});
            // A size other than the one the stream started with sends a clamped NovoTamanho and
            // ends the thread; the send result does not matter because the thread stops either
            // way.
            if (l != p_.largura_inicial || a != p_.altura_inicial) {
                diario::info(alvo_, "tela mudou de tamanho",
                             {{"largura", std::to_string(l)}, {"altura", std::to_string(a)}});
                (void)p_.remetente.enviar(NovoTamanho{static_cast<uint16_t>(std::min(l, MAXIMO_16)),
                                                      static_cast<uint16_t>(std::min(a, MAXIMO_16))});
                return;
            }
            auto fim = duplicar(*dup);
            // Fim ends the thread; an error pauses for PAUSA_REINICIO, releases the set-up and
            // prepares a new one.
            if (fim.ok()) return;
            diario::info(alvo_, "captura reiniciando: " + fim.erro().texto());
            relogio_.dormir(PAUSA_REINICIO);
            dup.reset();
            avisado = false;
            if (!p_.remetente.receptor_vivo()) return;
        }
    }

private:
    bool enviar(AtualizacaoTela a) { return p_.remetente.enviar(std::move(a)); }

    // Runs one duplication: Fim when the thread is to end, an error for a restart.
    Resultado<Fim> duplicar(Duplicacao& dup) {
        // Starting one INTERVALO in the past means the first picture is not delayed.
        auto ultimo_envio = relogio_.agora() - INTERVALO;
        // A restart sends the pointer shape kept from the earlier duplication.
        if (forma_guardada_ && !enviar(como_atualizacao(*forma_guardada_))) return Fim{};
        bool visivel = true;
        bool suprimido_antes = false;
        // Set at first, so the whole desktop goes out in the first picture; it is set again when
        // suspension lifts.
        bool inteiro = true;
        // No bitmaps are made until copiar has succeeded once in this duplication.
        bool tem_copia = false;

        // Sends the bitmaps of rs; nothing to do when there are none.
        auto enviar_bitmaps = [&](const std::vector<Retangulo>& rs) -> Resultado<std::optional<Fim>> {
            if (rs.empty()) return std::optional<Fim>{};
            // The interval runs from the moment the picture is taken, so the work of a
            // sending does not stretch it: 33 ms between pictures, 30 a second.
            const auto momento = relogio_.agora();
            auto atualizacoes = dup.montar(rs);
            if (!atualizacoes) return std::move(atualizacoes).erro();
            if (enviar_atualizacoes(p_.remetente, std::move(atualizacoes).valor()) == Envio::receptor_ausente)
                return std::optional<Fim>{Fim{}};
            ultimo_envio = momento;
            inteiro = false;
            return std::optional<Fim>{};
        };
        const uint32_t l = p_.largura_inicial;
        const uint32_t a = p_.altura_inicial;

        for (;;) {
            if (!p_.remetente.receptor_vivo()) return Fim{};
            const auto passado = relogio_.agora() - ultimo_envio;
            if (passado < INTERVALO) {
                // A passado behind ultimo_envio (negative) is treated as zero, so the sleep is at
                // most INTERVALO.
                const auto resto = INTERVALO - std::max(passado, Relogio::Instante::duration::zero());
                relogio_.dormir(std::chrono::duration_cast<std::chrono::nanoseconds>(resto));
            }
            // A null saida_suspensa means output is never suspended.
            const bool s = p_.saida_suspensa && p_.saida_suspensa->load(std::memory_order_relaxed);
            // Updates made while suspended were never sent, so the whole desktop is due when
            // output resumes.
            if (suprimido_antes && !s) inteiro = true;
            suprimido_antes = s;

            auto espera = dup.esperar(ESPERA_QUADRO);
            if (!espera) return std::move(espera).erro();
            if (!espera.valor()) {
                // On a time-out, a due whole desktop is still sent, for example on a still screen
                // right after suspension ends.
                if (!s && tem_copia && inteiro) {
                    auto r = enviar_bitmaps(retangulos_a_enviar({}, true, l, a));
                    if (!r) return std::move(r).erro();
                    if (r.valor()) return Fim{};
                }
                continue;
            }
            Novidades n = std::move(*espera.valor());
            if (n.nova_imagem || inteiro) {
                auto c = dup.copiar();
                if (!c) return std::move(c).erro();
                tem_copia = true;
            }

            std::vector<AtualizacaoTela> ponteiro;
            if (n.forma) {
                // The shape is stored even while hidden, so showing the pointer again uses the
                // latest shape.
                forma_guardada_ = *n.forma;
                if (visivel) ponteiro.push_back(como_atualizacao(*n.forma));
            }
            // Visibility news only acts when it changes; showing sends the stored shape, or the
            // default when none has been seen.
            if (n.visivel && *n.visivel != visivel) {
                if (!*n.visivel)
                    ponteiro.emplace_back(PonteiroOculto{});
                else
                    ponteiro.push_back(forma_guardada_ ? como_atualizacao(*forma_guardada_)
                                                       : AtualizacaoTela{cursor::PonteiroPadrao{}});
                visivel = *n.visivel;
            }
            // Pointer updates are sent before bitmaps, even while output is suspended.
            if (enviar_atualizacoes(p_.remetente, std::move(ponteiro)) == Envio::receptor_ausente) return Fim{};

            if (s || !tem_copia) continue;
            // Without a new image the list is empty, so only a due whole desktop produces bitmaps.
            auto r = enviar_bitmaps(retangulos_a_enviar(n.nova_imagem ? n.retangulos : std::vector<Retangulo>{},
                                                        inteiro, l, a));
            if (!r) return std::move(r).erro();
            if (r.valor()) return Fim{};
        }
    }

    Fonte& fonte_;
    Partida p_;
    Relogio& relogio_;
    std::string_view alvo_;
    // Kept in Captura rather than in duplicar so the shape survives restarts.
    std::optional<cursor::Ponteiro> forma_guardada_;
};

}  // namespace

Relogio& relogio_do_sistema() {
    static RelogioDoSistema r;
    return r;
}

void capturar(Fonte& fonte, Partida partida, Relogio& relogio, std::string_view alvo) {
    // Runs on the caller's thread and returns only when the capture ends.
    Captura(fonte, std::move(partida), relogio, alvo).executar();
}

}  // namespace zarvo::captura
