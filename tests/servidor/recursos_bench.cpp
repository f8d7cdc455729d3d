// bench_recursos: what strangers on the network can make the agent keep. Starts zarvo-agente
// on an Xvfb and measures (1) its resident memory before and after many TLS handshakes of a
// client that never logs in, and before and after whole NLA logins; (2) the bytes that the
// event log (acessos.jsonl) and the diagnostic log (agente.log) grow by while one address
// connects and closes as fast as it can for a minute with no access open. Run by hand or by
// scripts/medir-velocidade.sh --recursos; not a test.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "agente_bench.hpp"
#include "apoio/servidor_x.hpp"
#include "cliente_cru.hpp"

namespace zarvo::bench {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

constexpr const char* AJUDA =
    "uso: bench_recursos [--handshakes N] [--logins N] [--segundos-enxurrada S] [--agente CAMINHO]\n"
    "  --agente: outro binario do agente (por exemplo o de uma versao anterior).\n";

struct Opcoes {
    int handshakes = 10000;
    int logins = 0;
    int segundos = 60;
    std::string agente;
};

std::optional<Opcoes> ler_opcoes(int argc, char** argv) {
    Opcoes o;
    const bool ok = ler_pares(argc, argv, [&o](const std::string& n, const std::string& v) {
        if (n == "--handshakes") {
            o.handshakes = std::stoi(v);
        } else if (n == "--logins") {
            o.logins = std::stoi(v);
        } else if (n == "--segundos-enxurrada") {
            o.segundos = std::stoi(v);
        } else if (n == "--agente") {
            o.agente = v;
        } else {
            return false;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return o;
}

long tamanho(const std::filesystem::path& p) {
    std::error_code e;
    const auto n = std::filesystem::file_size(p, e);
    return e ? 0 : static_cast<long>(n);
}

// One TLS handshake under NLA's negotiation, then close; retried while the agent is still
// booking the previous one (refused "ocupado").
bool um_handshake(int porta) {
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        try {
            teste::ClienteCru c("127.0.0.1", porta);
            if (c.negociar(2) == 2u && c.tls(TLS1_2_VERSION, TLS1_3_VERSION)) {
                c.fechar();
                return true;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The agent of one measurement; null, told on standard error, when it does not start.
std::unique_ptr<AgenteBench> subir_agente(const std::string& display, const Opcoes& o, bool ativo) {
    auto agente = AgenteBench::subir(display, "", {.ativo = ativo, .programa = o.agente});
    if (!agente) {
        std::cerr << agente.erro().texto() << "\n";
        return nullptr;
    }
    return std::move(agente).valor();
}

void medir_memoria(const std::string& display, const Opcoes& o) {
    const auto agente = subir_agente(display, o, true);
    if (!agente) return;
    auto& a = *agente;
    // Warm-up: the first connections set up what is kept for the process's life.
    for (int i = 0; i < 50; ++i) um_handshake(a.porta());
    std::this_thread::sleep_for(500ms);
    const long antes = vmrss_kib(a.pid());
    const auto t0 = Relogio::now();
    int feitos = 0;
    for (int i = 0; i < o.handshakes; ++i) {
        feitos += um_handshake(a.porta()) ? 1 : 0;
        if ((i + 1) % 2000 == 0) std::printf("  %d handshakes: RSS %ld KiB\n", i + 1, vmrss_kib(a.pid()));
    }
    std::this_thread::sleep_for(500ms);
    const long depois = vmrss_kib(a.pid());
    const double s = std::chrono::duration<double>(Relogio::now() - t0).count();
    std::printf("handshakes TLS: %d em %.1f s; RSS %ld -> %ld KiB (%+.2f KiB por handshake)\n", feitos, s, antes,
                depois, feitos ? static_cast<double>(depois - antes) / feitos : 0.0);

    // The first accesses set up the capture and the encoder, which stay.
    auto login = [&] {
        teste::ClienteRdp cliente(a.opcoes_cliente(false));
        const bool ok = cliente.conectar().ok();
        cliente.desconectar();
        // The agent books the end before it takes the next client.
        std::this_thread::sleep_for(20ms);
        return ok;
    };
    for (int i = 0; i < 5 && o.logins > 0; ++i) login();
    std::this_thread::sleep_for(500ms);
    const long antes_login = vmrss_kib(a.pid());
    int logins = 0;
    for (int i = 0; i < o.logins; ++i) {
        logins += login() ? 1 : 0;
        if ((i + 1) % 50 == 0) std::printf("  %d logins: RSS %ld KiB\n", i + 1, vmrss_kib(a.pid()));
    }
    std::this_thread::sleep_for(500ms);
    const long depois_login = vmrss_kib(a.pid());
    std::printf("logins NLA completos: %d; RSS %ld -> %ld KiB (%+.2f KiB por login)\n", logins, antes_login,
                depois_login, logins ? static_cast<double>(depois_login - antes_login) / logins : 0.0);
}

void medir_enxurrada(const std::string& display, const Opcoes& o) {
    const auto agente = subir_agente(display, o, false);
    if (!agente) return;
    auto& a = *agente;
    const auto eventos = a.pasta() / "acessos.jsonl";
    const auto diario = a.pasta() / "agente.log";
    const long ev0 = tamanho(eventos), di0 = tamanho(diario);
    std::atomic<long> conexoes{0};
    std::atomic<bool> parar{false};
    std::vector<std::thread> fios;
    for (int t = 0; t < 4; ++t) {
        fios.emplace_back([&] {
            sockaddr_in end{};
            end.sin_family = AF_INET;
            end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            end.sin_port = htons(static_cast<uint16_t>(a.porta()));
            while (!parar) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0) ++conexoes;
                ::close(fd);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(o.segundos));
    parar = true;
    for (auto& f : fios) f.join();
    std::this_thread::sleep_for(1s);
    const long ev1 = tamanho(eventos), di1 = tamanho(diario);
    std::printf("enxurrada de %d s: %ld conexoes de 127.0.0.1\n", o.segundos, conexoes.load());
    std::printf("  logo depois: acessos.jsonl +%ld bytes, agente.log +%ld bytes\n", ev1 - ev0, di1 - di0);
    // The counts of the last window come out when it ends.
    std::this_thread::sleep_for(62s);
    const long ev2 = tamanho(eventos), di2 = tamanho(diario);
    std::printf("  62 s depois: acessos.jsonl +%ld bytes, agente.log +%ld bytes\n", ev2 - ev0, di2 - di0);
}

}  // namespace
}  // namespace zarvo::bench

int main(int argc, char** argv) {
    const auto o = zarvo::bench::ler_opcoes(argc, argv);
    if (!o) {
        std::fputs(zarvo::bench::AJUDA, stderr);
        return 2;
    }
    zarvo::teste::ServidorX x = zarvo::teste::ServidorX::xvfb(1024, 768);
    if (o->handshakes > 0 || o->logins > 0) zarvo::bench::medir_memoria(x.display(), *o);
    if (o->segundos > 0) zarvo::bench::medir_enxurrada(x.display(), *o);
    return 0;
}
