// The PC as the remote side reaches it: the agent on a desktop of its own, a real sshd whose
// forced command is the channel on the agent's data folder, and the client's own desktop for
// xfreerdp. The base of fixtures that take the whole road.
#pragma once

#include "apoio/agente_teste.hpp"
#include "apoio/servidor_x.hpp"
#include "apoio/sshd.hpp"

namespace zarvo::teste {

class PcPorSsh {
protected:
    PcPorSsh() : agente_(pc_.display()), sshd_(agente_.pasta()) {}

    ServidorX pc_ = ServidorX::xvfb(1024, 768);
    ServidorX cliente_ = ServidorX::xvfb(800, 600);
    AgenteTeste agente_;
    Sshd sshd_;
};

}  // namespace zarvo::teste
