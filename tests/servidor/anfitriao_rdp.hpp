// The real RDP server run in the test process: a data folder with its login record,
// identity and an ATIVO session record, the server state, the display source capturing a
// given X display, and the serving loop with the FreeRDP connection runs on a loopback
// listener. Local effects are recorded, not shown.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoio/pasta_temporaria.hpp"
#include "apoio_servidor.hpp"
#include "arquivo.hpp"
#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "laco.hpp"
#include "rdp_freerdp.hpp"

namespace zarvo::teste {

struct OpcoesAnfitriao {
    bool nla = true;
    bool ipv6 = false;  // listen on [::1] instead of 127.0.0.1
    std::chrono::milliseconds limite_aperto = servidor::LIMITE_APERTO;
    uint32_t ticket = 7;
};

class AnfitriaoRdp {
public:
    // `display` is the desktop served (captured); input goes to $DISPLAY, which the tests
    // point at the same server.
    AnfitriaoRdp(const std::string& display, OpcoesAnfitriao opcoes = {});
    ~AnfitriaoRdp();  // stops the serving loop and joins it
    AnfitriaoRdp(const AnfitriaoRdp&) = delete;
    AnfitriaoRdp& operator=(const AnfitriaoRdp&) = delete;

    int porta() const { return porta_; }
    const dados::Acesso& acesso() const { return acesso_; }
    const dados::Identidade& identidade() const { return identidade_; }
    servidor::Estado& estado() { return *estado_; }
    EfeitosGravados& efeitos() { return *efeitos_; }
    const std::filesystem::path& pasta() const { return pasta_.caminho(); }
    // The flag the client's Suppress Output sets.
    bool saida_suspensa() const { return saida_suspensa_->load(); }

    std::vector<nlohmann::json> eventos() const;
    // The events named `nome`.
    std::vector<nlohmann::json> eventos(const std::string& nome) const;
    // Waits until `n` events named `nome` are there; the events.
    std::vector<nlohmann::json> esperar_eventos(const std::string& nome, size_t n,
                                                std::chrono::milliseconds prazo = std::chrono::seconds(20)) const;
    // Waits until no connection is being served.
    bool esperar_livre(std::chrono::milliseconds prazo = std::chrono::seconds(20)) const;

private:
    PastaTemporaria pasta_;
    dados::Acesso acesso_;
    dados::Identidade identidade_;
    std::shared_ptr<servidor::Estado> estado_;
    std::shared_ptr<EfeitosGravados> efeitos_;
    std::shared_ptr<std::atomic<bool>> saida_suspensa_;
    arquivo::Descritor escuta_;
    arquivo::Descritor parar_;
    int porta_ = 0;
    std::thread laco_;
};

}  // namespace zarvo::teste
