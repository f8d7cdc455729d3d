// How many refusals the event log takes one by one: per address and in all, in windows of a
// minute. The rest are only counted, and the counts come out once per window as a summary
// for the diagnostic log, so a host that connects and closes in a loop cannot fill the disk.
// Portable: the time is given by the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo::servidor {

struct LimitesRecusa {
    std::size_t por_endereco = 60;  // lines per window from one address
    std::size_t total = 600;        // lines per window from all addresses
    std::chrono::milliseconds janela = std::chrono::minutes(1);
    // Addresses followed in a window; further ones are counted together. The written ones
    // always fit (total is below this), so the bounds hold whatever the number of addresses.
    std::size_t enderecos = 1024;
    std::size_t no_resumo = 10;     // addresses named in the summary, those counted most
};

// The refusals of one window that were counted and not written.
struct ResumoRecusas {
    uint64_t total = 0;
    std::size_t enderecos = 0;  // distinct addresses among them (those followed)
    std::vector<std::pair<std::string, uint64_t>> principais;  // most counted first
    uint64_t outros = 0;        // counted beyond the followed addresses, not in `principais`

    // The summary's fields for the log: total, enderecos and por_endereco ("ip=n, ...").
    std::string por_endereco() const;
};

class LimiteRecusas {
public:
    using Relogio = std::chrono::steady_clock;

    explicit LimiteRecusas(LimitesRecusa limites = {});

    // A refusal of `ip` at `agora`: true when its line is to be written, false when it is
    // only counted.
    bool admitir(std::string_view ip, Relogio::time_point agora);

    // The summary of a window that has ended by `agora` with refusals counted, once.
    std::optional<ResumoRecusas> resumo(Relogio::time_point agora);

    // When the pending summary is due, if one is.
    std::optional<Relogio::time_point> prazo() const;

private:
    struct Contagem {
        uint64_t escritas = 0;
        uint64_t contadas = 0;
    };
    void virar(Relogio::time_point agora);

    LimitesRecusa limites_;
    std::optional<Relogio::time_point> inicio_;  // of the current window; none: no refusal yet
    std::map<std::string, Contagem, std::less<>> por_ip_;
    uint64_t escritas_ = 0;
    uint64_t contadas_ = 0;
    uint64_t outros_ = 0;
    std::optional<ResumoRecusas> pendente_;
};

}  // namespace zarvo::servidor
