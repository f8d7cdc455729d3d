// The agent's event log acessos.jsonl: one compact JSON object a line, keys in byte order,
// appended and never rewritten.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "erro.hpp"

namespace zarvo::dados {

class Registro {
public:
    // Touches no file.
    explicit Registro(const std::filesystem::path& pasta);
    Registro(const Registro&) = delete;
    Registro& operator=(const Registro&) = delete;

    // Appends one event with "evento", "hora" and the members of `campos` (null or an
    // object; a member of the same name replaces "evento" or "hora"). A failure is only
    // logged as a warning; the caller goes on as if the line were written. Thread-safe.
    void registrar(std::string_view evento, nlohmann::json campos);

    const std::filesystem::path& caminho() const { return caminho_; }

private:
    Vazio anexar(const std::string& linha);

    std::filesystem::path caminho_;
    std::mutex guarda_;
};

// The line for one event, without taking the time itself: what registrar writes.
Resultado<std::string> linha_do_registro(std::string_view evento, std::string hora, nlohmann::json campos);

}  // namespace zarvo::dados
