// The serving loop in-process on a real loopback listener, with scripted connection runs:
// admission and refusals, the handshake limit, and the bookkeeping of each end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio_servidor.hpp"
#include "encerramento_dell.hpp"
#include "laco.hpp"
#include "tela.hpp"

namespace zarvo::servidor {
namespace {

using teste::DiarioCapturado;
using teste::EfeitosGravados;
using teste::PastaTemporaria;
using nlohmann::json;

// One connection run as the test scripts it: it ends when the test says so.
struct Corrida {
    // The accepted connection as the loop hands it to the start callback; tests read the session,
    // the peer address and the TCP socket from it.
    ConexaoAceita aceita;
    // The run passes this descriptor to the loop through descritor_fim, so waking it is how the
    // test tells the loop that the run has ended.
    SinalFim fim;
    std::mutex trava;
    // The outcome that desfecho returns. It is guarded by trava because the test thread writes it
    // while the loop thread reads it. It stays the default Vazio until terminar is called.
    Vazio resultado;
    // Atomic because the run's destructor sets it on the loop thread while the test thread reads
    // it.
    std::atomic<bool> destruida{false};

    explicit Corrida(ConexaoAceita a) : aceita(std::move(a)) {}
    // The result is stored under the lock before the wake. Whoever reacts to the wake then reads
    // the new outcome, not the default one.
    void terminar(Vazio r) {
        {
            std::lock_guard<std::mutex> g(trava);
            resultado = std::move(r);
        }
        fim.acordar();
    }
};

// A run whose behaviour comes entirely from a shared Corrida. The loop owns the run, but the test
// holds the other reference, so it can still inspect the Corrida after the loop has dropped the
// run.
class ExecucaoRoteirizada final : public Execucao {
public:
    explicit ExecucaoRoteirizada(std::shared_ptr<Corrida> c) : c_(std::move(c)) {}
    ~ExecucaoRoteirizada() override {
        // The Corrida outlives the run. Without this reset the client's socket would stay open as
        // long as the test holds the Corrida, and the checks with fechado_sem_bytes after the run
        // is dropped would fail.
        c_->aceita.tcp = arquivo::Descritor();  // the socket goes with the run
        // This is set after the socket is released. A test that sees it true can therefore expect
        // the client to have been closed.
        c_->destruida = true;
    }
    int descritor_fim() const override { return c_->fim.descritor(); }
    // Returns a copy taken under the lock. Before terminar is called, that copy is an empty
    // success.
    Vazio desfecho() override {
        std::lock_guard<std::mutex> g(c_->trava);
        return c_->resultado;
    }

private:
    std::shared_ptr<Corrida> c_;
};

// Builds the agent's state in a temporary folder, opens a real listener and runs servir_conexoes
// on a thread of its own. The start callback records each run in corridas_ so that tests can drive
// and inspect the runs.
class Servidor {
public:
    // Port 0 lets the system pick a free port, which is read back below. The initialiser list
    // relies on declaration order: pasta is declared before arq, estado, efeitos and fonte, so its
    // path already exists when they are built.
    explicit Servidor(std::chrono::milliseconds limite = LIMITE_APERTO, const char* endereco = "127.0.0.1:0",
                      LimitesRecusa limites_recusa = {})
        : arq(std::make_shared<Arquivos>(pasta.caminho())),
          estado(std::make_shared<Estado>(arq, std::make_unique<dados::Registro>(pasta.caminho()))),
          efeitos(std::make_shared<EfeitosGravados>(trava::ResultadoTrava::Travada)),
          fonte(estado, std::make_shared<std::atomic<bool>>(false), efeitos, [](captura::Partida) {}) {
        // Fixes the screen size that the tela module holds before any run can ask for the screen.
        tela::guardar_tamanho(1024, 768);
        auto e = abrir_escuta(teste::par_de_teste(endereco));
        EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.erro().texto());
        escuta = std::move(e).valor();
        // Asks the socket where it was bound, because with port 0 only the system knows the port.
        sockaddr_storage ss{};
        socklen_t n = sizeof ss;
        EXPECT_EQ(::getsockname(escuta.get(), reinterpret_cast<sockaddr*>(&ss), &n), 0);
        // The family decides how conectar and the helpers build the loopback address. With
        // "[::1]:0" it is AF_INET6.
        ipv6 = ss.ss_family == AF_INET6;
        porta = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port : reinterpret_cast<sockaddr_in&>(ss).sin_port);
        // Runs on the loop thread for each admitted connection. The lock makes an error set by
        // falhar_ao_iniciar on the test thread visible here. Once set, every later start fails
        // with that error and no Corrida is recorded.
        IniciarExecucao iniciar = [this](ConexaoAceita c) -> Resultado<std::unique_ptr<Execucao>> {
            std::lock_guard<std::mutex> g(trava);
            if (falha_ao_iniciar) return *falha_ao_iniciar;
            auto corrida = std::make_shared<Corrida>(std::move(c));
            corridas_.push_back(corrida);
            // The loop takes ownership of the run, while the Corrida is shared with the test.
            return std::unique_ptr<Execucao>(new ExecucaoRoteirizada(corrida));
        };
        // The listener is moved into the loop, so escuta is empty once the constructor returns.
        // The loop stops when the parar descriptor is woken.
        laco = std::thread([this, iniciar, limite, limites_recusa] {
            servir_conexoes(std::move(escuta), estado, efeitos, iniciar, limite, parar.descritor(), limites_recusa);
        });
    }
    // Joins before any member is destroyed, because the loop thread uses estado, efeitos and the
    // callback that captures this.
    ~Servidor() { parar_laco(); }

    // The agent's stop: returns once the loop has ended.
    void parar_laco() {
        // Wake first, then join. The joinable check makes a second call harmless: tests that call
        // parar_laco themselves are followed by this destructor.
        parar.acordar();
        if (laco.joinable()) laco.join();
    }

    // Writes sessao.json through Arquivos. The ASSERT ends only this helper, not the calling test.
    void gravar(const Sessao& s) { ASSERT_TRUE(arq->gravar_sessao(s).ok()); }

    // Connects in the listener's family. connect returns once the kernel has queued the
    // connection, possibly before the loop accepts it. Admission is therefore checked by waiting
    // for runs or events, not by the return of connect.
    arquivo::Descritor conectar() {
        arquivo::Descritor fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_TRUE(fd.valido());
        int r;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(porta);
            r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(porta);
            r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        EXPECT_EQ(r, 0) << std::strerror(errno);
        return fd;
    }

    // The i-th run (from 0) once it has started.
    std::shared_ptr<Corrida> corrida(size_t i) {
        // Polls under the lock within esperar_que's default bound. It returns null if the i-th run
        // has not started in time, and callers assert on that.
        std::shared_ptr<Corrida> c;
        teste::esperar_que([&] {
            std::lock_guard<std::mutex> g(trava);
            if (corridas_.size() > i) c = corridas_[i];
            return c != nullptr;
        });
        return c;
    }
    // Counts only runs that actually started. Starts that failed through falhar_ao_iniciar and
    // refused connections are not counted.
    size_t corridas() {
        std::lock_guard<std::mutex> g(trava);
        return corridas_.size();
    }

    // Reads the events recorded under the temporary folder afresh on each call.
    std::vector<json> eventos() { return teste::eventos(pasta.caminho()); }
    // n is a running total, not a number of new events, so callers pass cumulative counts.
    bool esperar_eventos(size_t n) {
        return teste::esperar_que([&] { return eventos().size() >= n; });
    }
    // The busy flag is what makes admission refuse with "ocupado". Its clearing marks the end of a
    // served connection's bookkeeping.
    bool esperar_livre() {
        return teste::esperar_que([&] { return !estado->ocupado().load(); });
    }
    // An access served as far as the screen: this record, a client in, its run started and
    // the screen asked for.
    struct Servida {
        arquivo::Descritor cliente;
        std::shared_ptr<Corrida> corrida;
        // Kept in the struct so that the screen stream lives as long as the test holds the
        // structured binding.
        std::unique_ptr<FluxoTela> fluxo;
    };
    // The record is written before connecting; otherwise the client would be refused as
    // "sem_acesso_ativo". This always takes run 0, so it suits a fresh Servidor only.
    Servida servir(const Sessao& sessao) {
        gravar(sessao);
        Servida r;
        r.cliente = conectar();
        r.corrida = corrida(0);
        // Asking for the screen turns a probe into an access: the "inicio" event is written, the
        // handshake limit is lifted, and the end is booked as "fim".
        r.fluxo = pedir_tela();
        return r;
    }
    // The screen request that the connection's thread would make.
    std::unique_ptr<FluxoTela> pedir_tela() {
        // The same call a connection's thread makes. Its success is what the tests below treat as
        // the screen having been asked for.
        auto r = fonte.atualizacoes();
        EXPECT_TRUE(r.ok());
        return r.ok() ? std::move(r).valor() : nullptr;
    }
    // The error stays in force for every later start until the Servidor is gone.
    void falhar_ao_iniciar(Erro e) {
        std::lock_guard<std::mutex> g(trava);
        falha_ao_iniciar = std::move(e);
    }

    // Declared first so its path is ready for the initialiser list.
    PastaTemporaria pasta;
    std::shared_ptr<Arquivos> arq;
    std::shared_ptr<Estado> estado;
    std::shared_ptr<EfeitosGravados> efeitos;
    // Built with a stop flag that stays false and a callback for partida that does nothing.
    FonteTela fonte;
    // Empty after construction, since the listener was moved into the loop thread.
    arquivo::Descritor escuta;
    bool ipv6 = false;
    uint16_t porta = 0;

private:
    // Its descriptor is passed to servir_conexoes; waking it stops the loop.
    SinalFim parar;
    std::mutex trava;
    std::optional<Erro> falha_ao_iniciar;
    std::vector<std::shared_ptr<Corrida>> corridas_;
    // Declared last, and started only in the constructor body, after every other member exists.
    std::thread laco;
};

// The server closed the connection without sending anything (bounded wait).
bool fechado_sem_bytes(int fd) {
    // Waits up to 10 s. A readable socket whose recv returns 0 means an orderly close with nothing
    // sent before it. A byte that did arrive gives 1, a reset gives -1, and a timeout makes poll
    // return 0; all of these answer false.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
}

// A snapshot with zero timeout: nothing readable means neither data nor a close has arrived yet.
// It does not wait.
bool aberto(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// The client's own port. It is compared with the peer port the loop recorded, to tell which client
// was admitted.
uint16_t porta_local(int fd) {
    sockaddr_storage ss{};
    socklen_t n = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &n);
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(ss).sin_port);
}

TEST(Laco, SemAcessoAtivoRecusaSemUmByte) {
    // The other records derive from an active one: a waiting record without ativo_desde, and one
    // ended by "mac".
    Sessao ativa = teste::sessao_ativa(12);
    Sessao aguardando = ativa;
    aguardando.estado = EstadoSessao::AGUARDANDO;
    aguardando.ativo_desde.reset();
    Sessao encerrada = ativa;
    encerrada.encerrar("mac");
    const std::vector<std::pair<const char*, std::optional<std::string>>> casos = {
        {"sem sessao.json", std::nullopt},
        {"json invalido", "{\"ticket\": 12,"},
        {"aguardando", sessao::para_json(aguardando)},
        {"encerrado", sessao::para_json(encerrada)},
    };
    // One server for every case, so n counts events cumulatively and each case waits for one more.
    Servidor s;
    DiarioCapturado diario;
    size_t n = 0;
    for (const auto& [nome, conteudo] : casos) {
        SCOPED_TRACE(nome);
        // Removing the file first gives the "sem sessao.json" case its missing file. The other
        // cases write theirs over nothing.
        std::filesystem::remove(s.arq->caminho_sessao());
        if (conteudo) teste::escrever(s.arq->caminho_sessao(), *conteudo);
        auto c = s.conectar();
        EXPECT_TRUE(fechado_sem_bytes(c.get()));
        ASSERT_TRUE(s.esperar_eventos(++n));
        const auto ev = s.eventos().back();
        // Exactly these keys. There is no ticket, since no active access was found.
        EXPECT_EQ(teste::chaves(ev), (std::vector<std::string>{"evento", "hora", "ip", "motivo"}));
        EXPECT_EQ(ev["evento"], "recusado");
        EXPECT_EQ(ev["ip"], "127.0.0.1");
        EXPECT_EQ(ev["motivo"], "sem_acesso_ativo");
    }
    // None of the refusals started a run.
    EXPECT_EQ(s.corridas(), 0u);
    EXPECT_TRUE(diario.linhas().empty());  // a refusal writes no log line
    EXPECT_FALSE(s.estado->ocupado().load());
}

TEST(Laco, OcupadoNaHoraEnquantoUmaEServida) {
    Servidor s;
    const Sessao ativa = teste::sessao_ativa(21, Modo::suporte);
    s.gravar(ativa);
    auto primeiro = s.conectar();
    auto corrida = s.corrida(0);
    ASSERT_TRUE(corrida);
    EXPECT_TRUE(s.estado->ocupado().load());
    // The run receives the session read at admission and the peer address. The peer port matches
    // the client's local port.
    EXPECT_EQ(corrida->aceita.sessao, ativa);
    EXPECT_EQ(corrida->aceita.par.ip_texto(), "127.0.0.1");
    EXPECT_EQ(corrida->aceita.par.porta, porta_local(primeiro.get()));
    // TCP_NODELAY is already set on the accepted socket when the run receives it.
    int nodelay = 0;
    socklen_t t = sizeof nodelay;
    ASSERT_EQ(::getsockopt(corrida->aceita.tcp.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &t), 0);
    EXPECT_EQ(nodelay, 1);
    {
        // The connection slot is read under trava_conexao. inicio_tela is unset because the screen
        // has not been asked for, and pelo_pc is false because no button was pressed.
        std::lock_guard<std::mutex> g(s.estado->trava_conexao());
        ASSERT_TRUE(s.estado->conexao());
        EXPECT_FALSE(s.estado->conexao()->inicio_tela);
        EXPECT_FALSE(s.estado->conexao()->pelo_pc);
        EXPECT_EQ(s.estado->conexao()->sessao, ativa);
    }

    // Each extra client is refused at once as "ocupado". i + 1 is the cumulative event count.
    for (int i = 0; i < 3; ++i) {
        auto outro = s.conectar();
        EXPECT_TRUE(fechado_sem_bytes(outro.get()));
        ASSERT_TRUE(s.esperar_eventos(i + 1));
        EXPECT_EQ(s.eventos().back()["motivo"], "ocupado");
    }
    EXPECT_TRUE(aberto(primeiro.get()));  // the one served is not disturbed
    EXPECT_EQ(s.corridas(), 1u);

    // It ends before asking for the screen and without an error: a probe, nothing recorded.
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_livre());
    // By the time the busy flag clears, the run has been dropped and the slot emptied.
    EXPECT_TRUE(corrida->destruida);
    EXPECT_FALSE(s.estado->conexao());
    EXPECT_EQ(s.eventos().size(), 3u);
    // The next client is served.
    auto seguinte = s.conectar();
    // The next admission is the second run, index 1.
    ASSERT_TRUE(s.corrida(1));
}

TEST(Laco, DuasSeguidasUmaAdmitidaOutraOcupado) {
    Servidor s;
    s.gravar(teste::sessao_ativa(22));
    // Both connect before the loop accepts either of them. Which one is admitted depends on the
    // accept order, so the checks allow either client.
    auto a = s.conectar();
    auto b = s.conectar();
    ASSERT_TRUE(s.esperar_eventos(1));
    ASSERT_TRUE(s.corrida(0));
    EXPECT_EQ(s.corridas(), 1u);
    EXPECT_EQ(s.eventos()[0]["motivo"], "ocupado");
    const uint16_t admitida = s.corrida(0)->aceita.par.porta;
    EXPECT_TRUE(admitida == porta_local(a.get()) || admitida == porta_local(b.get()));
    EXPECT_TRUE(fechado_sem_bytes(admitida == porta_local(a.get()) ? b.get() : a.get()));
}

TEST(Laco, LimiteDoApertoDeMao) {
    // With a 100 ms limit, and a run that neither ends nor asks for the screen, the loop abandons
    // the run itself.
    Servidor s(std::chrono::milliseconds(100));
    s.gravar(teste::sessao_ativa(23));
    auto c = s.conectar();
    auto corrida = s.corrida(0);
    ASSERT_TRUE(s.esperar_eventos(1));
    const auto ev = s.eventos()[0];
    // Unlike a refusal at admission, this event carries the ticket and a detail, since an active
    // record was found.
    EXPECT_EQ(teste::chaves(ev), (std::vector<std::string>{"detalhe", "evento", "hora", "ip", "motivo", "ticket"}));
    EXPECT_EQ(ev["evento"], "recusado");
    EXPECT_EQ(ev["ip"], "127.0.0.1");
    EXPECT_EQ(ev["ticket"], 23);
    EXPECT_EQ(ev["motivo"], "aperto_de_mao");
    EXPECT_EQ(ev["detalhe"], "aperto de mao passou de 30 s");
    ASSERT_TRUE(s.esperar_livre());
    EXPECT_TRUE(corrida->destruida);  // abandoned: its socket closed
    EXPECT_TRUE(fechado_sem_bytes(c.get()));
    // No effects were called, since the screen was never asked for.
    EXPECT_TRUE(s.efeitos->chamadas().empty());
}

TEST(Laco, TelaPedidaTiraOLimite) {
    Servidor s(std::chrono::milliseconds(50));
    DiarioCapturado diario;
    // Master mode with the mouse option. The effects below show it as "travar(1,0)".
    auto [c, corrida, fluxo] = s.servir(teste::sessao_ativa(24, Modo::master, Opcoes{.mouse = true}));
    // Well past the limit. The loop reads its own clock and, with the limit lifted, does
    // nothing: there is no event to wait for, only the time to let pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(corrida->destruida);
    EXPECT_TRUE(aberto(c.get()));
    ASSERT_EQ(s.eventos().size(), 1u);
    EXPECT_EQ(s.eventos()[0]["evento"], "inicio");

    // An end without an error after the screen was asked for is booked as "fim" by "cliente".
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_eventos(2));
    const auto fim = s.eventos()[1];
    EXPECT_EQ(teste::chaves(fim),
              (std::vector<std::string>{"duracao_s", "encerrado_por", "evento", "hora", "ip", "ticket"}));
    EXPECT_EQ(fim["evento"], "fim");
    EXPECT_EQ(fim["encerrado_por"], "cliente");
    EXPECT_EQ(fim["ticket"], 24);
    EXPECT_EQ(fim["ip"], "127.0.0.1");
    ASSERT_TRUE(s.esperar_livre());
    // The effects in order. travar's two flags follow the session options: mouse gives
    // "travar(1,0)" here, and teclado gives "travar(0,1)" in the stop test.
    EXPECT_EQ(s.efeitos->chamadas(), (std::vector<std::string>{"tela_remota(1)", "travar(1,0)", "mostrar", "soltar",
                                                                "esconder", "tela_remota(0)"}));
    // Exactly one "conexao encerrada" line, with the ticket, the ip and who ended the connection
    // as fields.
    const auto linhas = diario.com("conexao encerrada");
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0].alvo, "zarvo_agente::servidor");
    EXPECT_EQ(linhas[0].campo("ip"), "127.0.0.1");
    EXPECT_EQ(linhas[0].campo("ticket"), "24");
    EXPECT_EQ(linhas[0].campo("por"), "cliente");
}

TEST(Laco, QuemEncerrouEDetalhe) {
    struct Caso {
        const char* nome;
        bool botao;
        std::optional<std::string> erro;
        std::string por;
    };
    // The button wins over an error: "pc com erro" is still booked as "pc". An error without the
    // button is a drop ("queda"), and its detail loses the bracketed prefix: "[com.freerdp.core @
    // transport] conexao caiu" becomes "conexao caiu".
    const std::vector<Caso> casos = {
        {"cliente", false, std::nullopt, "cliente"},
        {"queda", false, "[com.freerdp.core @ transport] conexao caiu", "queda"},
        {"pc", true, std::nullopt, "pc"},
        {"pc com erro", true, "fluxo terminou", "pc"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh server per case, so each case has run 0 and exactly two events.
        Servidor s;
        auto [cliente, corrida, fluxo] = s.servir(teste::sessao_ativa(31));
        if (c.botao) s.estado->encerrar_pelo_pc();
        corrida->terminar(c.erro ? Vazio(Erro(*c.erro)) : Vazio());
        ASSERT_TRUE(s.esperar_eventos(2));
        const auto fim = s.eventos()[1];
        EXPECT_EQ(fim["encerrado_por"], c.por);
        if (c.erro) {
            EXPECT_EQ(fim["detalhe"], c.nome == std::string("queda") ? "conexao caiu" : *c.erro);
        } else {
            EXPECT_FALSE(fim.contains("detalhe"));
        }
    }
}

TEST(Laco, AntesDaTelaSondaOuRecusado) {
    struct Caso {
        std::optional<std::string> erro;
        std::optional<std::string> motivo;  // none: a probe, nothing recorded
        std::string detalhe;
    };
    // Before the screen: no error or an early eof is a probe and nothing is recorded. A CredSSP or
    // credential failure is booked as "senha", anything else as "aperto_de_mao". The bracketed
    // prefix is dropped from the detail: "[x @ y] logon: credential rejected" becomes "logon:
    // credential rejected".
    const std::vector<Caso> casos = {
        {std::nullopt, std::nullopt, ""},
        {"[com.freerdp.core.transport @ transport_read_layer] BIO_read: early eof", std::nullopt, ""},
        {"conexao: CredSSP: autenticacao falhou", "senha", "conexao: CredSSP: autenticacao falhou"},
        {"[x @ y] logon: credential rejected", "senha", "logon: credential rejected"},
        {"tls: handshake failed", "aperto_de_mao", "tls: handshake failed"},
    };
    Servidor s;
    s.gravar(teste::sessao_ativa(32));
    size_t registrados = 0;
    // One server for all cases. Each case admits one run, hence index i.
    for (size_t i = 0; i < casos.size(); ++i) {
        const auto& c = casos[i];
        auto cliente = s.conectar();
        auto corrida = s.corrida(i);
        ASSERT_TRUE(corrida);
        corrida->terminar(c.erro ? Vazio(Erro(*c.erro)) : Vazio());
        // Waiting for the flag to clear keeps the next case from being refused as "ocupado".
        ASSERT_TRUE(s.esperar_livre());
        EXPECT_TRUE(fechado_sem_bytes(cliente.get()));
        if (c.motivo) {
            ASSERT_TRUE(s.esperar_eventos(++registrados));
            const auto ev = s.eventos().back();
            EXPECT_EQ(ev["evento"], "recusado");
            EXPECT_EQ(ev["motivo"], *c.motivo);
            EXPECT_EQ(ev["detalhe"], c.detalhe);
            EXPECT_EQ(ev["ticket"], 32);
        }
        // The count grows only for the cases that are recorded.
        EXPECT_EQ(s.eventos().size(), registrados);
    }
    // No effects in any case, since none of them asked for the screen.
    EXPECT_TRUE(s.efeitos->chamadas().empty());
}

TEST(Laco, FalhaAoIniciarAExecucao) {
    Servidor s;
    s.gravar(teste::sessao_ativa(33));
    // The context is prefixed to the detail, giving "iniciando conexao: sem recursos", and the
    // failed start is booked as "aperto_de_mao" with no run recorded.
    s.falhar_ao_iniciar(Erro("sem recursos").contexto("iniciando conexao"));
    auto c = s.conectar();
    ASSERT_TRUE(s.esperar_eventos(1));
    EXPECT_EQ(s.eventos()[0]["motivo"], "aperto_de_mao");
    EXPECT_EQ(s.eventos()[0]["detalhe"], "iniciando conexao: sem recursos");
    EXPECT_TRUE(fechado_sem_bytes(c.get()));
    ASSERT_TRUE(s.esperar_livre());
}

TEST(Laco, DuracaoContadaDaTela) {
    Servidor s;
    auto [c, corrida, fluxo] = s.servir(teste::sessao_ativa(34));
    {
        // An access of 59.5 s: the screen was asked for that long ago.
        std::lock_guard<std::mutex> g(s.estado->trava_conexao());
        // Written under the lock because the loop reads the same field. 59.5 s gives 59 below: the
        // duration is truncated, not rounded to 60.
        s.estado->conexao()->inicio_tela = std::chrono::steady_clock::now() - std::chrono::milliseconds(59500);
    }
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_eventos(2));
    EXPECT_EQ(s.eventos()[1]["duracao_s"], 59);
}

// The session record after the access was ended with "Encerrar".
TEST(Laco, EncerradoDellSoDaMesmaSessaoAberta) {
    const Sessao ativa = teste::sessao_ativa(40, Modo::suporte);
    Sessao fechada_mac = ativa;
    fechada_mac.encerrar("mac");
    const Sessao outra = teste::sessao_ativa(41);
    struct Caso {
        const char* nome;
        std::optional<Sessao> no_fim;  // sessao.json when the connection ends
        bool botao;
        std::optional<std::string> esperado_por;  // encerrado_por afterwards (none: unchanged)
    };
    // Only the same ticket, still ATIVO when the connection ends and with the button pressed,
    // turns the record into ENCERRADO by "dell". Every other case leaves sessao.json as it was at
    // the end. In all cases the lock file is gone afterwards.
    const std::vector<Caso> casos = {
        {"mesmo ticket ativo", ativa, true, "dell"},
        {"ja fechado pelo mac", fechada_mac, true, std::nullopt},
        {"outro ticket", outra, true, std::nullopt},
        {"sem sessao", std::nullopt, true, std::nullopt},
        {"sem o botao", ativa, false, std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Servidor s;
        DiarioCapturado diario;
        // Served under ticket 40. The record is then changed before the run ends.
        auto [cliente, corrida, fluxo] = s.servir(ativa);
        if (c.no_fim) {
            s.gravar(*c.no_fim);
        } else {
            std::filesystem::remove(s.arq->caminho_sessao());
        }
        if (c.botao) s.estado->encerrar_pelo_pc();
        corrida->terminar({});
        ASSERT_TRUE(s.esperar_livre());
        const auto depois = s.arq->ler_sessao();
        if (c.esperado_por) {
            ASSERT_TRUE(depois);
            EXPECT_EQ(depois->estado, EstadoSessao::ENCERRADO);
            EXPECT_EQ(depois->encerrado_por, *c.esperado_por);
            EXPECT_EQ(depois->ticket, 40u);
        } else {
            // This also holds when the file was removed: both sides are then empty.
            EXPECT_EQ(depois, c.no_fim);
        }
        EXPECT_FALSE(std::filesystem::exists(s.arq->caminho_tranca()));
        // The event's encerrado_por follows the button, whatever the record says.
        EXPECT_EQ(s.eventos().back()["encerrado_por"], c.botao ? "pc" : "cliente");
        // Neither failure line may appear in any case.
        EXPECT_TRUE(diario.com("nao consegui").empty());
        EXPECT_TRUE(diario.com("gravando").empty());
    }
}

// The index of the first captured line whose message starts with `inicio`, or -1.
int indice(const DiarioCapturado& diario, const std::string& inicio) {
    // Positions follow the capture order. -1 means no line starts with the given text.
    const auto linhas = diario.linhas();
    for (size_t i = 0; i < linhas.size(); ++i)
        if (linhas[i].mensagem.rfind(inicio, 0) == 0) return static_cast<int>(i);
    return -1;
}

// Waits (bounded) for a captured line whose message starts with `inicio`.
bool tem_linha(const DiarioCapturado& diario, std::string_view inicio) {
    // Bounded at 30 s, longer than the default bound, because some lines come only after the
    // lock's wait.
    return teste::esperar_que([&] { return !diario.com(std::string(inicio)).empty(); }, std::chrono::seconds(30));
}

// All four conditions must hold together: a record exists, the ticket matches, the state is
// ENCERRADO and it was closed by "dell".
bool encerrado_dell(const Arquivos& arq, uint32_t ticket) {
    const auto s = arq.ler_sessao();
    return s && s->ticket == ticket && s->estado == EstadoSessao::ENCERRADO && s->encerrado_por == "dell";
}

// The lock held by the control channel (or left by one killed): the "fim" is booked at once,
// the ticket is refused at the gate although sessao.json still says ATIVO, the failure is
// logged once after the lock's wait, and once the lock is gone the record is closed by "dell".
TEST(Laco, TrancaTomadaAvisaUmaVezFimSaiERecusaAteGravar) {
    Servidor s;
    DiarioCapturado diario;
    const Sessao ativa = teste::sessao_ativa(42);
    auto [cliente, corrida, fluxo] = s.servir(ativa);
    // An existing lock file stands for a lock held by the control channel. The agent must neither
    // take it nor remove it.
    teste::escrever(s.arq->caminho_tranca(), "");  // the control channel holds the lock
    s.estado->encerrar_pelo_pc();
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_livre());
    ASSERT_EQ(s.eventos().size(), 2u);
    EXPECT_EQ(s.eventos()[1]["encerrado_por"], "pc");

    // The same ticket again, at once and later: refused as not active.
    auto outra = s.conectar();
    EXPECT_TRUE(fechado_sem_bytes(outra.get()));
    ASSERT_TRUE(s.esperar_eventos(3));
    EXPECT_EQ(s.eventos()[2]["evento"], "recusado");
    EXPECT_EQ(s.eventos()[2]["motivo"], "sem_acesso_ativo");
    EXPECT_EQ(s.corridas(), 1u);

    ASSERT_TRUE(tem_linha(diario, SEM_TRANCA_DELL));
    const auto avisos = diario.com(std::string(SEM_TRANCA_DELL));
    // Only one warning, however long the lock is held.
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].nivel, diario::Nivel::Warn);
    EXPECT_EQ(avisos[0].alvo, "zarvo_agente::servidor");
    // Booked before the lock's wait ended, not after it.
    ASSERT_GE(indice(diario, "conexao encerrada"), 0);
    EXPECT_LT(indice(diario, "conexao encerrada"), indice(diario, std::string(SEM_TRANCA_DELL)));
    // The record stays untouched while the lock file exists.
    EXPECT_EQ(s.arq->ler_sessao(), ativa);
    EXPECT_TRUE(std::filesystem::exists(s.arq->caminho_tranca()));  // not ours to remove
    auto mais_uma = s.conectar();
    EXPECT_TRUE(fechado_sem_bytes(mais_uma.get()));
    ASSERT_TRUE(s.esperar_eventos(4));
    EXPECT_EQ(s.eventos()[3]["motivo"], "sem_acesso_ativo");

    // Removing the lock lets the pending write go through with no new press. After it there is one
    // DELL_GRAVADO line and still a single warning.
    std::filesystem::remove(s.arq->caminho_tranca());
    EXPECT_TRUE(teste::esperar_que([&] { return encerrado_dell(*s.arq, 42); }, std::chrono::seconds(30)));
    ASSERT_TRUE(tem_linha(diario, DELL_GRAVADO));
    const auto gravado = diario.com(std::string(DELL_GRAVADO));
    ASSERT_EQ(gravado.size(), 1u);
    EXPECT_EQ(gravado[0].nivel, diario::Nivel::Info);
    EXPECT_EQ(gravado[0].campo("ticket"), "42");
    EXPECT_EQ(diario.com(std::string(SEM_TRANCA_DELL)).size(), 1u);
    // The agent's own lock is released after its write.
    EXPECT_FALSE(std::filesystem::exists(s.arq->caminho_tranca()));
}

TEST(Laco, GravacaoDellFalhaAvisaUmaVezSoltaATrancaETentaDeNovo) {
    Servidor s;
    DiarioCapturado diario;
    const Sessao ativa = teste::sessao_ativa(43);
    auto [cliente, corrida, fluxo] = s.servir(ativa);
    // The temporary file of the atomic write cannot be created.
    std::filesystem::create_directory(s.pasta / "sessao.tmp");
    s.estado->encerrar_pelo_pc();
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_eventos(2));
    EXPECT_EQ(s.eventos()[1]["encerrado_por"], "pc");
    ASSERT_TRUE(tem_linha(diario, GRAVANDO_DELL));
    const auto avisos = diario.com(std::string(GRAVANDO_DELL));
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].nivel, diario::Nivel::Warn);
    // The warning names the path that failed.
    EXPECT_NE(avisos[0].mensagem.find("sessao.tmp"), std::string::npos) << avisos[0].mensagem;
    // The lock is released after the failure, not kept while the agent waits to try again.
    EXPECT_FALSE(std::filesystem::exists(s.arq->caminho_tranca()));
    EXPECT_EQ(s.arq->ler_sessao(), ativa);

    // The write can be made again: the next try closes the record, and says so.
    std::filesystem::remove(s.pasta / "sessao.tmp");
    EXPECT_TRUE(teste::esperar_que([&] { return encerrado_dell(*s.arq, 43); }, std::chrono::seconds(30)));
    EXPECT_TRUE(tem_linha(diario, DELL_GRAVADO));
    EXPECT_EQ(diario.com(std::string(GRAVANDO_DELL)).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(s.arq->caminho_tranca()));
}

// The record is closed as soon as the server thread learns of the press, while the run is
// still saying goodbye to a client that may never read: no "fim" yet, the run not dropped.
TEST(Laco, EncerradoDellAntesDaDespedida) {
    Servidor s;
    auto [cliente, corrida, fluxo] = s.servir(teste::sessao_ativa(46));
    s.estado->encerrar_pelo_pc();
    // The record is closed while the run still lives, the busy flag is still set and only "inicio"
    // is recorded.
    EXPECT_TRUE(teste::esperar_que([&] { return encerrado_dell(*s.arq, 46); }));
    EXPECT_FALSE(corrida->destruida);
    EXPECT_EQ(s.eventos().size(), 1u);  // inicio only
    EXPECT_TRUE(s.estado->ocupado().load());
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_livre());
    EXPECT_EQ(s.eventos()[1]["encerrado_por"], "pc");
}

// The agent stops right after the press while the lock is held: the stop does not wait for
// the lock, the "fim" is written, and the failure is told.
TEST(Laco, ParadaComATrancaTomadaNaoPerdeOFim) {
    Servidor s;
    DiarioCapturado diario;
    const Sessao ativa = teste::sessao_ativa(47);
    auto [cliente, corrida, fluxo] = s.servir(ativa);
    teste::escrever(s.arq->caminho_tranca(), "");
    s.estado->encerrar_pelo_pc();
    // Returns with the "fim" written and one warning logged, the record unchanged and the lock
    // file left in place.
    s.parar_laco();
    const auto ev = s.eventos();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1]["evento"], "fim");
    EXPECT_EQ(ev[1]["encerrado_por"], "pc");
    EXPECT_EQ(diario.com(std::string(SEM_TRANCA_DELL)).size(), 1u);
    ASSERT_GE(indice(diario, "conexao encerrada"), 0);
    EXPECT_LT(indice(diario, "conexao encerrada"), indice(diario, std::string(SEM_TRANCA_DELL)));
    EXPECT_EQ(s.arq->ler_sessao(), ativa);
    EXPECT_TRUE(std::filesystem::exists(s.arq->caminho_tranca()));
}

// What stood when "conexao encerrada" was logged: the steps before it done, the run not
// yet dropped, the busy flag still set.
TEST(Laco, OrdemDoFim) {
    Servidor s;
    const Sessao ativa = teste::sessao_ativa(44);
    auto [cliente, corrida, fluxo] = s.servir(ativa);
    struct Foto {
        bool ocupado, slot_vazio, destruida, aberto;
        size_t eventos;
        std::optional<Sessao> sessao;
    };
    // Shared so that the callback owns what it writes. The mutex is there because the callback
    // runs on the logging thread while the test reads afterwards.
    auto foto = std::make_shared<std::optional<Foto>>();
    auto m = std::make_shared<std::mutex>();
    // The callback takes trava_conexao itself. Since std::mutex is not recursive, this test would
    // hang if the line were logged while that lock is held.
    diario::definir_destino([&, foto, m](diario::Nivel, std::string_view, std::string_view msg, const diario::Campos&) {
        if (msg != "conexao encerrada") return;
        bool vazio;
        {
            std::lock_guard<std::mutex> g(s.estado->trava_conexao());
            vazio = !s.estado->conexao();
        }
        std::lock_guard<std::mutex> g(*m);
        *foto = Foto{s.estado->ocupado().load(), vazio, corrida->destruida.load(), aberto(cliente.get()),
                     s.eventos().size(), s.arq->ler_sessao()};
    });
    s.estado->encerrar_pelo_pc();
    corrida->terminar({});
    ASSERT_TRUE(s.esperar_livre());
    // The destination is reset before reading, so no later line touches foto or the Servidor.
    diario::definir_destino({});
    std::lock_guard<std::mutex> g(*m);
    ASSERT_TRUE(foto->has_value());
    const Foto& f = **foto;
    // At the moment of the line, the busy flag was still set and the slot already empty. The run
    // was not yet dropped and the client still open. Both events were recorded, and the record was
    // already closed by "dell".
    EXPECT_TRUE(f.ocupado);
    EXPECT_TRUE(f.slot_vazio);
    EXPECT_FALSE(f.destruida);
    EXPECT_TRUE(f.aberto);
    EXPECT_EQ(f.eventos, 2u);  // inicio, fim
    ASSERT_TRUE(f.sessao);
    EXPECT_EQ(f.sessao->encerrado_por, "dell");
    // Only afterwards is the run dropped and the client closed.
    EXPECT_TRUE(corrida->destruida);
    EXPECT_TRUE(fechado_sem_bytes(cliente.get()));
}

// A connection attempt on the port: true when it is refused.
bool recusada(uint16_t porta) {
    arquivo::Descritor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(porta);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
}

// The stop: once the loop has returned nobody is admitted any more, and a connection that
// was being served was abandoned before its end was booked as a drop by the agent's stop.
TEST(Laco, PararFechaAEscutaEEncerraAServidaComoQueda) {
    // Two cases: stopping while idle, and stopping while an access is served.
    for (const bool servindo : {false, true}) {
        SCOPED_TRACE(servindo ? "servindo" : "ocioso");
        Servidor s;
        s.gravar(teste::sessao_ativa(45, Modo::master, Opcoes{.teclado = true}));
        arquivo::Descritor cliente;
        std::shared_ptr<Corrida> corrida;
        std::unique_ptr<FluxoTela> fluxo;
        // Whether the run was gone by the time the end was booked.
        auto destruida_no_fim = std::make_shared<std::atomic<int>>(-1);
        if (servindo) {
            cliente = s.conectar();
            corrida = s.corrida(0);
            fluxo = s.pedir_tela();
            // The callback holds corrida by value, so the Corrida stays valid inside it.
            diario::definir_destino([corrida, destruida_no_fim](diario::Nivel, std::string_view, std::string_view msg,
                                                                const diario::Campos&) {
                if (msg == "conexao encerrada") destruida_no_fim->store(corrida->destruida.load() ? 1 : 0);
            });
        }
        s.parar_laco();
        // Reset before the Servidor and the Corrida go out of scope.
        diario::definir_destino({});
        // Once the stop returns, the listener is closed and a new connection is refused.
        EXPECT_TRUE(recusada(s.porta));
        if (!servindo) {
            // An idle stop records nothing.
            EXPECT_TRUE(s.eventos().empty());
            continue;
        }
        // On a stop the run is dropped before the end is booked, the reverse of the order in
        // OrdemDoFim.
        EXPECT_EQ(destruida_no_fim->load(), 1);
        EXPECT_TRUE(fechado_sem_bytes(cliente.get()));
        EXPECT_FALSE(s.estado->ocupado().load());
        const auto ev = s.eventos();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1]["evento"], "fim");
        EXPECT_EQ(ev[1]["encerrado_por"], "queda");
        EXPECT_EQ(ev[1]["detalhe"], "agente parado");
        // "travar(0,1)" follows from the teclado option of this session.
        EXPECT_EQ(s.efeitos->chamadas(), (std::vector<std::string>{"tela_remota(1)", "travar(0,1)", "mostrar", "soltar",
                                                                    "esconder", "tela_remota(0)"}));
    }
}

TEST(Laco, ParIPv6SemColchetesNemPorta) {
    // No record is written, so the client is refused, and the ip is recorded as "::1", without
    // brackets or port.
    Servidor s(LIMITE_APERTO, "[::1]:0");
    auto c = s.conectar();
    EXPECT_TRUE(fechado_sem_bytes(c.get()));
    ASSERT_TRUE(s.esperar_eventos(1));
    EXPECT_EQ(s.eventos()[0]["ip"], "::1");
}

TEST(Laco, TempestadeDeConexoesSemVazamento) {
    // Every refusal written, so that each one is seen to have been booked.
    LimitesRecusa sem_limite;
    // Both bounds are set high so that every refusal becomes an event, not merely a count.
    sem_limite.por_endereco = sem_limite.total = 100000;
    Servidor s(LIMITE_APERTO, "127.0.0.1:0", sem_limite);
    // The baseline is taken after the Servidor is built, so it includes the listener and the
    // loop's own descriptors.
    const int antes = teste::descritores_abertos();
    constexpr int TOTAL = 500, LOTE = 50;
    // 500 connections in batches of 50. Each batch must be seen closed before the next begins.
    for (int feitas = 0; feitas < TOTAL; feitas += LOTE) {
        std::vector<arquivo::Descritor> lote;
        for (int i = 0; i < LOTE; ++i) lote.push_back(s.conectar());
        for (auto& c : lote) ASSERT_TRUE(fechado_sem_bytes(c.get()));
    }
    ASSERT_TRUE(s.esperar_eventos(TOTAL));
    const auto ev = s.eventos();
    EXPECT_EQ(ev.size(), static_cast<size_t>(TOTAL));
    for (const auto& e : ev) ASSERT_EQ(e["motivo"], "sem_acesso_ativo");
    // Waits, because the loop may close its side only after the client has seen the close.
    EXPECT_TRUE(teste::esperar_que([&] { return teste::descritores_abertos() == antes; }));
    EXPECT_EQ(teste::descritores_abertos(), antes);
}

// Past its bound an address's refusals are still refused at once, without a byte, but only
// counted; one WARN line per window gives the count, and the next window writes again.
// Refusals at admission and at the end of a handshake share the bound.
TEST(Laco, RecusasAlemDoLimiteSaoContadasNumAvisoPorJanela) {
    // Worked through: ten refusals at admission plus one failed handshake make 11 refusals. The
    // first 3 from the address are written as events, and the other 8 are only counted in the
    // warning.
    LimitesRecusa limites;
    limites.por_endereco = 3;
    limites.total = 5;
    limites.janela = std::chrono::seconds(5);
    Servidor s(LIMITE_APERTO, "127.0.0.1:0", limites);
    DiarioCapturado diario;
    for (int i = 0; i < 10; ++i) {
        auto c = s.conectar();
        EXPECT_TRUE(fechado_sem_bytes(c.get()));
    }
    // A handshake that fails is one refusal more from the same address.
    s.gravar(teste::sessao_ativa(5));
    auto admitido = s.conectar();
    auto corrida = s.corrida(0);
    ASSERT_TRUE(corrida);
    // This failure would be booked as "senha", but it is beyond the bound, so it is only counted.
    // That is why every written event is "sem_acesso_ativo".
    corrida->terminar(Erro("CredSSP/NTLM: autenticacao falhou"));
    ASSERT_TRUE(s.esperar_livre());

    // Up to 20 s, well past the 5 s window after which the count is reported.
    ASSERT_TRUE(teste::esperar_que([&] { return !diario.com(std::string(RECUSAS_CONTADAS)).empty(); },
                                   std::chrono::seconds(20)))
        << diario.todas();
    const auto aviso = diario.com(std::string(RECUSAS_CONTADAS));
    ASSERT_EQ(aviso.size(), 1u);
    EXPECT_EQ(aviso[0].nivel, diario::Nivel::Warn);
    EXPECT_EQ(aviso[0].campo("total"), "8");
    EXPECT_EQ(aviso[0].campo("enderecos"), "1");
    EXPECT_EQ(aviso[0].campo("por_endereco"), "127.0.0.1=8");
    const auto ev = s.eventos();
    ASSERT_EQ(ev.size(), 3u);
    for (const auto& e : ev) EXPECT_EQ(e["motivo"], "sem_acesso_ativo");

    // A new window: written again.
    std::filesystem::remove(s.arq->caminho_sessao());
    auto depois = s.conectar();
    EXPECT_TRUE(fechado_sem_bytes(depois.get()));
    ASSERT_TRUE(s.esperar_eventos(4));
    EXPECT_EQ(s.eventos().size(), 4u);
    EXPECT_EQ(diario.com(std::string(RECUSAS_CONTADAS)).size(), 1u);
}

TEST(Laco, ErroNoAcceptAvisaPausaESegue) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan's vptr check needs a free descriptor of its own, and this test takes them all.
    GTEST_SKIP() << "sem descritores livres o verificador do UBSan acusa em falso";
#endif
    Servidor s;
    DiarioCapturado diario;
    // The socket is made before the limit is lowered, so the client has its descriptor.
    arquivo::Descritor cliente(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(cliente.valido());
    // The highest descriptor number in use.
    int maior = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        maior = std::max(maior, std::stoi(e.path().filename().string()));
    }
    rlimit antigo{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antigo), 0);
    rlimit apertado = antigo;
    // The soft limit allows numbers up to maior only. Once dup has filled every free number below
    // it, accept in the loop fails with EMFILE.
    apertado.rlim_cur = static_cast<rlim_t>(maior + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &apertado), 0);
    // Fill the free numbers below the limit: then no new descriptor can be had.
    std::vector<arquivo::Descritor> enchimento;
    // dup takes the lowest free number each time until none is left.
    for (int fd; (fd = ::dup(cliente.get())) >= 0;) enchimento.emplace_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(s.porta);
    // connect succeeds because the kernel queues the connection; it is the loop's accept that
    // fails.
    const int r = ::connect(cliente.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Two warnings show that the loop pauses and tries accept again rather than giving up after
    // the first failure.
    const bool avisou = teste::esperar_que([&] { return diario.com("accept: ").size() >= 2; });
    // The descriptors are freed and the limit restored before any ASSERT, so a failing check does
    // not leave the process without descriptors.
    enchimento.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &antigo), 0);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(avisou);
    const auto linha = diario.com("accept: ")[0];
    EXPECT_EQ(linha.nivel, diario::Nivel::Warn);
    // The message is "accept: " followed by the system's text for EMFILE.
    EXPECT_EQ(linha.mensagem, "accept: " + texto_do_sistema(EMFILE));
    // Once descriptors can be had again the waiting client is taken and refused.
    EXPECT_TRUE(fechado_sem_bytes(cliente.get()));
    ASSERT_TRUE(s.esperar_eventos(1));
    EXPECT_EQ(s.eventos()[0]["motivo"], "sem_acesso_ativo");
}

TEST(AbrirEscuta, EnderecoEmUso) {
    // Binds a free port first, then asks for the same address again.
    auto primeiro = abrir_escuta(teste::par_de_teste("127.0.0.1:0"));
    ASSERT_TRUE(primeiro.ok());
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ASSERT_EQ(::getsockname(primeiro->get(), reinterpret_cast<sockaddr*>(&a), &n), 0);
    const std::string texto = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    auto segundo = abrir_escuta(teste::par_de_teste(texto.c_str()));
    ASSERT_FALSE(segundo.ok());
    // The error names the address and gives the system's text for EADDRINUSE.
    EXPECT_EQ(segundo.erro().texto(), "escutando em " + texto + ": " + texto_do_sistema(EADDRINUSE));
}

}  // namespace
}  // namespace zarvo::servidor
