// Posting a message to a window from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarvo {

// Where a window's messages are posted; the platform layer implements it for each window.
// Posting never blocks and never calls back into the caller.
class Destinatario {
public:
    virtual ~Destinatario() = default;
    virtual bool postar(uint32_t mensagem) noexcept = 0;
};

// Posts when the handle is set; a failed post changes nothing that anyone relies on.
void postar(const std::atomic<Destinatario*>& janela, uint32_t mensagem) noexcept;

}  // namespace zarvo
