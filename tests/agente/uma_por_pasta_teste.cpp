// One agent per data folder: a second zarvo-agente started on the folder of a serving one
// (in a shell without a display, on another display, as another user) leaves at once with
// status 0 and the second-instance line, and the first one's no-ar, port and access stay its
// own the whole time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/agente_teste.hpp"
#include "apoio/cliente_rdp.hpp"
#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "apoio/servidor_x.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

std::size_t contar(const std::string& texto, const std::string& parte) {
    std::size_t n = 0;
    for (auto i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
    return n;
}

// Reads no-ar over and over on a thread of its own and keeps every text that differs from
// the one expected.
class Vigia {
public:
    Vigia(std::filesystem::path caminho, std::string esperado)
        : caminho_(std::move(caminho)), esperado_(std::move(esperado)), t_([this] { rodar(); }) {}
    ~Vigia() { parar(); }
    std::vector<std::string> parar() {
        fim_ = true;
        if (t_.joinable()) t_.join();
        std::lock_guard<std::mutex> g(m_);
        return vistos_;
    }
    long leituras() const { return leituras_.load(); }

private:
    void rodar() {
        while (!fim_) {
            // Replaced by a rename at every rewrite, the file is never seen missing or empty.
            std::string lido = ler_ou_vazio(caminho_);
            if (lido.empty()) lido = "<ausente ou vazio>";
            if (lido != esperado_) {
                std::lock_guard<std::mutex> g(m_);
                if (vistos_.size() < 20) vistos_.push_back(lido);
            }
            ++leituras_;
            std::this_thread::sleep_for(200us);
        }
    }
    std::filesystem::path caminho_;
    std::string esperado_;
    std::atomic<bool> fim_{false};
    std::atomic<long> leituras_{0};
    std::mutex m_;
    std::vector<std::string> vistos_;
    std::thread t_;
};

}  // namespace

TEST(UmaPorPasta, SegundoAgenteNaMesmaPastaSaiSemTocarNoPrimeiro) {
    ServidorX x = ServidorX::xvfb(640, 480);
    AgenteTeste a(x.display());
    ASSERT_TRUE(a.iniciar());
    const std::string no_ar = ler(a.pasta() / "no-ar");
    ASSERT_TRUE(no_ar.starts_with("{\"pid\":" + std::to_string(a.processo().pid()) + ",")) << no_ar;
    const std::string recusa = " INFO zarvo_agente: ja tem um agente rodando nesta sessao; saindo\n";

    PastaTemporaria runtime;
    ServidorX outro = ServidorX::xvfb(640, 480);
    PastaTemporaria alheia;  // the other user's own lock folder
    ::chmod(alheia.caminho().c_str(), 0777);
    struct Caso {
        std::string nome;
        std::optional<std::string> display;
        bool outro_usuario = false;
    };
    const std::vector<Caso> casos = {
        {"sem display", std::nullopt},
        {"outro display", outro.display()},
        {"outro usuario", outro.display(), true},
    };
    std::size_t recusas = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::string> args = {(pasta_binarios() / "zarvo-agente").string(), "--escutar",
                                         "127.0.0.1:" + std::to_string(a.porta())};
        Processo::Opcoes o;
        o.ambiente = {{"ZARVO_PASTA", a.pasta().string()},
                      {"ProgramData", std::nullopt},
                      {"XDG_RUNTIME_DIR", runtime.caminho().string()},
                      {"DISPLAY", c.display}};
        o.juntar_erros = true;
        if (c.outro_usuario) {
            // A folder shared by two users: this one may read the login and the identity and
            // write beside them, but not open the first agent's lock file (mode 0600).
            for (const char* nome : {"acesso.json", "chave.pk8", "identidade.lock", "agente.log"}) {
                ASSERT_EQ(::chmod((a.pasta() / nome).c_str(), 0666), 0) << nome;
            }
            ASSERT_EQ(::chmod(a.pasta().c_str(), 0777), 0);
            o.ambiente["XDG_RUNTIME_DIR"] = alheia.caminho().string();
            args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        }
        Vigia vigia(a.pasta() / "no-ar", no_ar);
        ASSERT_TRUE(esperar_que([&] { return vigia.leituras() > 0; }));
        const auto r = executar(args, o, 60s);
        // The second one's whole life, and a little beyond.
        const long depois = vigia.leituras();
        EXPECT_TRUE(esperar_que([&] { return vigia.leituras() > depois + 20; }));
        EXPECT_EQ(vigia.parar(), std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(contar(a.log(), recusa), ++recusas) << a.log();
        EXPECT_FALSE(a.processo().esperar(0ms));
    }
    EXPECT_EQ(contar(a.log(), "Zarvo agente no ar"), 1u) << a.log();

    // The first one still serves.
    ASSERT_TRUE(a.gravar_ativo(7));
    OpcoesClienteRdp oc;
    oc.porta = a.porta();
    oc.usuario = a.usuario();
    oc.senha = a.senha();
    oc.impressao = a.impressao();
    ClienteRdp cliente(oc);
    const auto conectado = cliente.conectar();
    ASSERT_TRUE(conectado) << conectado.erro().texto();
    EXPECT_TRUE(a.esperar_evento("inicio").has_value()) << a.log();
}
