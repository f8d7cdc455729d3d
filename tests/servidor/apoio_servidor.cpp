#include "apoio_servidor.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include "tempo.hpp"

namespace zarvo::teste {

std::string DiarioCapturado::Linha::campo(const std::string& nome) const {
    for (const auto& c : campos) {
        if (c.nome == nome) return c.valor;
    }
    return "<ausente>";
}

DiarioCapturado::DiarioCapturado() : dados_(std::make_shared<Dados>()) {
    // The lambda holds the storage, so a line written while the destination is being
    // replaced still lands somewhere alive.
    diario::definir_destino([d = dados_](diario::Nivel n, std::string_view alvo, std::string_view mensagem,
                                         const diario::Campos& campos) {
        std::lock_guard<std::mutex> g(d->trava);
        d->linhas.push_back({n, std::string(alvo), std::string(mensagem), campos});
    });
}

DiarioCapturado::~DiarioCapturado() { diario::definir_destino({}); }

std::vector<DiarioCapturado::Linha> DiarioCapturado::linhas() const {
    std::lock_guard<std::mutex> g(dados_->trava);
    return dados_->linhas;
}

std::vector<DiarioCapturado::Linha> DiarioCapturado::com(const std::string& inicio) const {
    std::vector<Linha> r;
    for (auto& l : linhas()) {
        if (l.mensagem.rfind(inicio, 0) == 0) r.push_back(l);
    }
    return r;
}

trava::ResultadoTrava EfeitosGravados::travar(bool mouse, bool teclado) {
    anotar("travar(" + std::to_string(mouse) + "," + std::to_string(teclado) + ")");
    return resposta_;
}
void EfeitosGravados::soltar() { anotar("soltar"); }
void EfeitosGravados::mostrar_aviso(InfoAviso info) {
    std::lock_guard<std::mutex> g(trava_);
    chamadas_.push_back("mostrar");
    avisos_.push_back(std::move(info));
}
void EfeitosGravados::esconder_aviso() { anotar("esconder"); }
void EfeitosGravados::tela_remota(bool ativa) { anotar("tela_remota(" + std::to_string(ativa) + ")"); }

void EfeitosGravados::anotar(std::string s) {
    std::lock_guard<std::mutex> g(trava_);
    chamadas_.push_back(std::move(s));
}

std::vector<std::string> EfeitosGravados::chamadas() const {
    std::lock_guard<std::mutex> g(trava_);
    return chamadas_;
}

std::vector<InfoAviso> EfeitosGravados::avisos() const {
    std::lock_guard<std::mutex> g(trava_);
    return avisos_;
}

Sessao sessao_ativa(uint32_t ticket, Modo modo, Opcoes opcoes) {
    Sessao s;
    s.ticket = ticket;
    s.modo = modo;
    s.opcoes = opcoes;
    s.operador = "ana";
    s.inicio = agora_rfc3339();
    s.estado = EstadoSessao::ATIVO;
    s.ativo_desde = s.inicio;
    return s;
}

std::vector<nlohmann::json> eventos(const std::filesystem::path& pasta) {
    std::vector<nlohmann::json> r;
    std::ifstream f(pasta / "acessos.jsonl");
    std::string linha;
    while (std::getline(f, linha)) r.push_back(nlohmann::json::parse(linha));
    return r;
}

std::vector<std::string> chaves(const nlohmann::json& evento) {
    std::vector<std::string> r;
    for (auto& [k, v] : evento.items()) r.push_back(k);
    return r;
}

bool esperar_ate(const std::function<bool()>& condicao, std::chrono::milliseconds prazo) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        if (condicao()) return true;
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Endereco par_de_teste(const char* texto) { return ler_endereco(texto).valor(); }

int descritores_abertos() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace zarvo::teste
