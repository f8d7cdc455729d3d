#include "limite_recusas.hpp"

#include <algorithm>

namespace zarvo::servidor {

std::string ResumoRecusas::por_endereco() const {
    std::string s;
    for (const auto& [ip, n] : principais) {
        if (!s.empty()) s += ", ";
        s += ip + "=" + std::to_string(n);
    }
    uint64_t resto = total;
    for (const auto& p : principais) resto -= p.second;
    if (resto > 0) s += (s.empty() ? "" : ", ") + std::string("outros=") + std::to_string(resto);
    return s;
}

LimiteRecusas::LimiteRecusas(LimitesRecusa limites) : limites_(limites) {}

void LimiteRecusas::virar(Relogio::time_point agora) {
    if (!inicio_ || agora < *inicio_ + limites_.janela) return;
    if (contadas_ > 0) {
        ResumoRecusas r;
        r.total = contadas_;
        r.outros = outros_;
        for (const auto& [ip, c] : por_ip_) {
            if (c.contadas == 0) continue;
            ++r.enderecos;
            r.principais.emplace_back(ip, c.contadas);
        }
        std::stable_sort(r.principais.begin(), r.principais.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (r.principais.size() > limites_.no_resumo) r.principais.resize(limites_.no_resumo);
        pendente_ = std::move(r);
    }
    inicio_.reset();
    por_ip_.clear();
    escritas_ = contadas_ = outros_ = 0;
}

bool LimiteRecusas::admitir(std::string_view ip, Relogio::time_point agora) {
    virar(agora);
    if (!inicio_) inicio_ = agora;
    auto it = por_ip_.find(ip);
    if (it == por_ip_.end()) {
        if (por_ip_.size() >= limites_.enderecos) {
            ++contadas_;
            ++outros_;
            return false;
        }
        it = por_ip_.emplace(std::string(ip), Contagem{}).first;
    }
    if (escritas_ < limites_.total && it->second.escritas < limites_.por_endereco) {
        ++escritas_;
        ++it->second.escritas;
        return true;
    }
    ++contadas_;
    ++it->second.contadas;
    return false;
}

std::optional<ResumoRecusas> LimiteRecusas::resumo(Relogio::time_point agora) {
    virar(agora);
    return std::exchange(pendente_, std::nullopt);
}

std::optional<LimiteRecusas::Relogio::time_point> LimiteRecusas::prazo() const {
    if (pendente_) return Relogio::time_point::min();
    if (inicio_ && contadas_ > 0) return *inicio_ + limites_.janela;
    return std::nullopt;
}

}  // namespace zarvo::servidor
