// X servers for tests: an Xvfb of its own (never a fixed display number), and an Xephyr
// nested in one for what Xvfb cannot do (resizing, input from a "physical" device).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zarvo::teste {

class ServidorX {
public:
    // Xvfb with one screen of the given size and depth 24.
    static ServidorX xvfb(int largura = 1024, int altura = 768, std::vector<std::string> extra = {});
    // Xephyr inside the display `externo`, resizeable.
    static ServidorX xephyr(const std::string& externo, int largura = 800, int altura = 600,
                            std::vector<std::string> extra = {});
    // Xnest inside the display `externo`, its window at the top left corner. Its input devices
    // can be grabbed and floated safely (Xephyr's crash when a grabbed device sends input).
    static ServidorX xnest(const std::string& externo, int largura = 800, int altura = 600,
                           std::vector<std::string> extra = {});

    ServidorX(ServidorX&& o) noexcept;
    ServidorX& operator=(ServidorX&&) = delete;
    ServidorX(const ServidorX&) = delete;
    ~ServidorX();  // ends the server by its pid

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    ServidorX(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    static ServidorX iniciar(std::vector<std::string> argumentos, const std::string& display_externo);

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace zarvo::teste
