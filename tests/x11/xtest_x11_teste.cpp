// The rule that tells XTest's devices from physical ones, on servers with both kinds.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <string>
#include <vector>

#include "apoio/servidor_x.hpp"
#include "conexao_x11.hpp"
#include "xtest_x11.hpp"

using namespace zarvo;
using zarvo::teste::ServidorX;

namespace {

struct Dispositivo {
    int id;
    std::string nome;
    bool xtest;
};

// Every slave device of the display, as the rule sees it.
std::vector<Dispositivo> escravos(Display* d) {
    int opcode = 0, evento = 0, erro = 0, maior = 2, menor = 0;
    EXPECT_TRUE(XQueryExtension(d, "XInputExtension", &opcode, &evento, &erro));
    EXPECT_EQ(XIQueryVersion(d, &maior, &menor), Success);
    std::vector<Dispositivo> r;
    int n = 0;
    XIDeviceInfo* infos = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i)
        if (infos[i].use == XISlavePointer || infos[i].use == XISlaveKeyboard)
            r.push_back({infos[i].deviceid, infos[i].name, x11::e_xtest(d, infos[i])});
    XIFreeDeviceInfo(infos);
    return r;
}

}  // namespace

TEST(RegraXTest, OsDoXTestSimOsFisicosNao) {
    auto externo = ServidorX::xvfb(640, 480);
    auto interno = ServidorX::xnest(externo.display(), 320, 240);
    auto c = x11::Conexao::abrir(interno.display(), "teste-xtest");
    ASSERT_TRUE(c) << c.erro().texto();
    const auto todos = escravos(c.valor()->d());
    std::vector<int> esperados;
    int fisicos = 0;
    for (const auto& e : todos) {
        // The server's own XTest slaves, one per master.
        const bool do_xtest = e.nome.find("XTEST") != std::string::npos;
        EXPECT_EQ(e.xtest, do_xtest) << e.nome;
        if (do_xtest) esperados.push_back(e.id);
        fisicos += !do_xtest;
    }
    EXPECT_EQ(esperados.size(), 2u);  // pointer and keyboard of the core master pair
    EXPECT_GE(fisicos, 1);             // Xnest's own keyboard and pointer
    EXPECT_EQ(x11::dispositivos_xtest(c.valor()->d()), esperados);
}
