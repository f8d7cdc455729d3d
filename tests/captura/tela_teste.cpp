#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tela.hpp"

using zarvo::tela::Retangulo;
namespace tela = zarvo::tela;

TEST(Tela, UnirRetangulos) {
    struct Caso {
        Retangulo a, b, esperado;
    };
    const Caso casos[] = {
        {{10, 10, 5, 5}, {0, 0, 1, 1}, {0, 0, 15, 15}},
        {{0, 0, 1, 1}, {10, 10, 5, 5}, {0, 0, 15, 15}},
        {{5, 5, 10, 10}, {6, 6, 2, 2}, {5, 5, 10, 10}},     // one inside the other
        {{0, 100, 20, 1}, {100, 0, 1, 20}, {0, 0, 101, 101}}, // apart, crosswise
    };
    for (const auto& c : casos) EXPECT_EQ(tela::unir_retangulos(c.a, c.b), c.esperado);
}

TEST(Tela, RecortarRetangulo) {
    struct Caso {
        Retangulo r;
        uint32_t w, h;
        std::optional<Retangulo> esperado;
    };
    const Caso casos[] = {
        {{100, 100, 50, 50}, 120, 200, Retangulo{100, 100, 20, 50}},
        {{130, 0, 5, 5}, 120, 200, std::nullopt},
        {{120, 0, 5, 5}, 120, 200, std::nullopt},  // starts on the edge
        {{0, 190, 10, 30}, 120, 200, Retangulo{0, 190, 10, 10}},
        {{0, 0, 120, 200}, 120, 200, Retangulo{0, 0, 120, 200}},
    };
    for (const auto& c : casos) EXPECT_EQ(tela::recortar_retangulo(c.r, c.w, c.h), c.esperado);
}

TEST(Tela, TamanhoTelaPedeAoSistemaQuandoFaltaUmValor) {
    int perguntas = 0;
    tela::definir_consulta_sistema([&] {
        ++perguntas;
        return tela::MonitorServido{0, 0, 1280, 720};
    });
    tela::guardar_tamanho(0, 0);
    EXPECT_EQ(tela::tamanho_tela(), (std::pair<uint16_t, uint16_t>{1280, 720}));
    EXPECT_EQ(tela::tamanho_guardado(), (std::pair<uint32_t, uint32_t>{1280, 720}));
    EXPECT_EQ(perguntas, 1);

    tela::guardar_tamanho(1920, 0);
    EXPECT_EQ(tela::tamanho_tela(), (std::pair<uint16_t, uint16_t>{1280, 720}));
    EXPECT_EQ(perguntas, 2);

    tela::guardar_tamanho(70000, 1080);
    EXPECT_EQ(tela::tamanho_tela(), (std::pair<uint16_t, uint16_t>{65535, 1080}));
    EXPECT_EQ(tela::tamanho_guardado().first, 70000u);
    EXPECT_EQ(perguntas, 2);
    tela::definir_consulta_sistema({});
}

// The consulta's answer is the monitor's place and size together.
TEST(Tela, AConsultaTrazOLugarComOTamanho) {
    tela::definir_consulta_sistema([] { return tela::MonitorServido{1024, 100, 800, 600}; });
    tela::guardar_monitor({});
    EXPECT_EQ(tela::monitor_tela(), (tela::MonitorServido{1024, 100, 800, 600}));
    EXPECT_EQ(tela::origem_guardada(), (std::pair<uint32_t, uint32_t>{1024, 100}));
    tela::definir_consulta_sistema({});
    tela::guardar_monitor({});
}

// A resize while the mouse reads the monitor: every read is one monitor or the other, never
// the width of one with the height or the place of the other.
TEST(Tela, OMonitorELidoInteiroDuranteUmaMudanca) {
    const tela::MonitorServido a{0, 0, 1920, 1080};
    const tela::MonitorServido b{1024, 100, 800, 600};
    tela::guardar_monitor(a);
    std::atomic<bool> parar{false};
    std::atomic<long> escritas{0};
    std::thread escritor([&] {
        for (int i = 0; !parar.load(); ++i) {
            tela::guardar_monitor(i % 2 ? a : b);
            escritas.fetch_add(1);
        }
    });
    int misturados = 0;
    // Reads go on until the writer has really changed the monitor many times meanwhile.
    for (int i = 0; i < 200000 || escritas.load() < 100000; ++i) {
        const auto m = tela::monitor_tela();
        if (!(m == a) && !(m == b)) ++misturados;
    }
    parar = true;
    escritor.join();
    EXPECT_EQ(misturados, 0);
    tela::guardar_monitor({});
}
