// The heartbeat file no-ar: written when the agent is up, rewritten every 10 s so the
// control channel sees it fresh, deleted when the marker goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo {

// The text of no-ar: compact JSON, keys sorted, no line feed.
std::string texto_no_ar(uint32_t pid, bool trava);

class MarcaNoAr {
public:
    static constexpr std::chrono::milliseconds INTERVALO{10'000};

    // The rewrite: arquivo::gravar_atomico unless a test gives its own.
    using Regravacao = std::function<Vazio(const std::filesystem::path&, std::string_view)>;

    // Writes no-ar in the data folder and starts the thread "no-ar" that rewrites it
    // every `intervalo`. `trava` is trava::disponivel, asked by the caller on the main
    // thread before any thread starts. The first rewrite that fails is logged (WARN), and
    // so is the first that works again (INFO), once each per run of failures.
    static Resultado<MarcaNoAr> criar(const std::filesystem::path& pasta, bool trava,
                                      std::chrono::milliseconds intervalo = INTERVALO, Regravacao regravar = {});

    MarcaNoAr(MarcaNoAr&&) noexcept = default;
    MarcaNoAr& operator=(MarcaNoAr&&) noexcept;
    MarcaNoAr(const MarcaNoAr&) = delete;
    MarcaNoAr& operator=(const MarcaNoAr&) = delete;
    // Stops the rewrites and deletes the file.
    ~MarcaNoAr();

    const std::filesystem::path& caminho() const { return caminho_; }

    // What deletes the file and stops the rewrites, as the release does, callable from any
    // thread and any number of times: for a thread that ends the process itself.
    std::function<void()> retirada() const;

    struct Compartilhado;

private:
    MarcaNoAr(std::filesystem::path caminho, std::shared_ptr<Compartilhado> vivo)
        : caminho_(std::move(caminho)), vivo_(std::move(vivo)) {}
    void soltar() noexcept;

    std::filesystem::path caminho_;
    std::shared_ptr<Compartilhado> vivo_;
};

}  // namespace zarvo
