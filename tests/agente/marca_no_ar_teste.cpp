#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apoio/diario_capturado.hpp"
#include "apoio/disco_cheio.hpp"
#include "apoio/espera.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "arquivo.hpp"
#include "marca_no_ar.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

namespace {

// The threads of this process named "no-ar", from /proc.
int threads_no_ar() {
    int n = 0;
    std::error_code e;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", e)) {
        std::ifstream nome(t.path() / "comm");
        std::string linha;
        if (std::getline(nome, linha) && linha == "no-ar") ++n;
    }
    return n;
}

}  // namespace

TEST(TextoNoAr, JsonCompactoComChavesOrdenadas) {
    EXPECT_EQ(texto_no_ar(4321, false), "{\"pid\":4321,\"trava\":false}");
    EXPECT_EQ(texto_no_ar(4294967295u, true), "{\"pid\":4294967295,\"trava\":true}");
}

TEST(MarcaNoAr, EscreveOPidEATravaDadaEOArquivoVelhoDaLugar) {
    for (const bool trava : {false, true}) {
        PastaTemporaria p;
        escrever(p / "no-ar", "{\"pid\":1,\"trava\":true,\"resto de um agente antigo\":0}");
        auto m = MarcaNoAr::criar(p.caminho(), trava);
        ASSERT_TRUE(m) << m.erro().texto();
        EXPECT_EQ(ler(p / "no-ar"), "{\"pid\":" + std::to_string(::getpid()) + ",\"trava\":" +
                                        (trava ? "true" : "false") + "}");
    }
}

TEST(MarcaNoAr, RenovaSempreComOMesmoTextoEVoltaSeApagado) {
    PastaTemporaria p;
    auto m = MarcaNoAr::criar(p.caminho(), false, 50ms);
    ASSERT_TRUE(m);
    const std::string texto = ler(p / "no-ar");
    envelhecer(p / "no-ar", -60);
    const auto velho = *arquivo::hora_modificacao(p / "no-ar");
    EXPECT_TRUE(esperar_que([&] { return arquivo::hora_modificacao(p / "no-ar") > velho; }));
    EXPECT_EQ(ler(p / "no-ar"), texto);
    std::filesystem::remove(p / "no-ar");
    EXPECT_TRUE(esperar_que([&] { return std::filesystem::exists(p / "no-ar"); }));
    EXPECT_EQ(ler(p / "no-ar"), texto);
}

TEST(MarcaNoAr, SomeQuandoAMarcaVaiENaoVolta) {
    PastaTemporaria p;
    {
        auto m = MarcaNoAr::criar(p.caminho(), false, 20ms);
        ASSERT_TRUE(m);
        // Moving the marker keeps one live marker.
        MarcaNoAr outra = std::move(*m);
        EXPECT_TRUE(std::filesystem::exists(p / "no-ar"));
        EXPECT_TRUE(esperar_que([] { return threads_no_ar() == 1; }));
    }
    EXPECT_FALSE(std::filesystem::exists(p / "no-ar"));
    // Once the thread has ended nothing can bring the file back.
    EXPECT_TRUE(esperar_que([] { return threads_no_ar() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(p / "no-ar"));
    EXPECT_FALSE(std::filesystem::exists(p / "no-ar.tmp"));
}

TEST(MarcaNoAr, PrimeiraEscritaQueFalhaDizOCaminho) {
    PastaTemporaria p;
    std::filesystem::create_directory(p / "no-ar");
    auto m = MarcaNoAr::criar(p.caminho(), false);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.erro().texto(), "criando " + (p / "no-ar").string() + ": Is a directory");
    auto sem_pasta = MarcaNoAr::criar(p / "falta", false);
    ASSERT_FALSE(sem_pasta);
    EXPECT_EQ(sem_pasta.erro().texto(), "criando " + (p / "falta" / "no-ar").string() + ": No such file or directory");
}

// Rewrites that fail (a full disk, a read-only folder) make the file age until the channel
// calls the agent gone: the first failure of each run of them is logged, and so is the first
// rewrite that works again, once each.
TEST(MarcaNoAr, FalhasDaRenovacaoNoLogUmaVezPorSequencia) {
    struct Caso {
        std::string rodadas;  // one letter a rewrite: f fails, o works; then all work
        std::vector<std::string> esperado;
    };
    const std::string aviso = "WARN zarvo_agente no-ar nao foi renovado: gravando /x/no-ar.tmp: No space left on device";
    const std::string volta = "INFO zarvo_agente no-ar renovado de novo";
    const std::vector<Caso> casos = {
        {"oooo", {}},
        {"f", {aviso, volta}},
        {"offfffo", {aviso, volta}},
        {"ffoooffo", {aviso, volta, aviso, volta}},
        {"ofofo", {aviso, volta, aviso, volta}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.rodadas);
        DiarioCapturado diario;
        PastaTemporaria p;
        std::atomic<std::size_t> feitas{0};
        auto m = MarcaNoAr::criar(p.caminho(), false, 1ms,
                                  [&](const std::filesystem::path& caminho, std::string_view texto) -> Vazio {
                                      const std::size_t i = feitas++;
                                      if (i < c.rodadas.size() && c.rodadas[i] == 'f') {
                                          return Erro::do_sistema(ENOSPC).contexto("gravando /x/no-ar.tmp");
                                      }
                                      return arquivo::gravar_atomico(caminho, texto);
                                  });
        ASSERT_TRUE(m);
        // A round starts only once the last one has logged what it had to.
        ASSERT_TRUE(esperar_que([&] { return feitas.load() > c.rodadas.size() + 2; }));
        // Released before what the rewrite refers to goes out of scope.
        { MarcaNoAr fim = std::move(*m); }
        std::vector<std::string> linhas;
        for (const auto& t : diario.textos()) {
            if (t.find("no-ar") != std::string::npos) linhas.push_back(t);
        }
        EXPECT_EQ(linhas, c.esperado) << diario.todas();
    }
}

// The same on a real full disk, a tmpfs of four pages: one WARN while it is full, one INFO
// once there is room again, and the file fresh again.
TEST(MarcaNoAr, DiscoCheioUmAvisoEUmaVolta) {
    DiscoPequeno p;
    if (!p.montado()) GTEST_SKIP() << "no tmpfs can be mounted here: " << p.erro();
    DiarioCapturado diario;
    auto m = MarcaNoAr::criar(p.caminho(), false, 5ms);
    ASSERT_TRUE(m);
    ASSERT_TRUE(p.encher());
    const std::string aviso = "no-ar nao foi renovado: gravando " + (p / "no-ar.tmp").string() + ": No space left on device";
    ASSERT_TRUE(diario.esperar("WARN zarvo_agente " + aviso));
    // The rounds go on failing, the file ageing, until there is room again.
    envelhecer(p / "no-ar", -60);
    const auto velho = *arquivo::hora_modificacao(p / "no-ar");
    std::filesystem::remove(p / "enchimento");
    ASSERT_TRUE(diario.esperar("INFO zarvo_agente no-ar renovado de novo"));
    EXPECT_TRUE(arquivo::hora_modificacao(p / "no-ar") > velho);
    { MarcaNoAr fim = std::move(*m); }
    EXPECT_EQ(diario.quantas("WARN zarvo_agente no-ar nao foi renovado"), 1) << diario.todas();
    EXPECT_EQ(diario.quantas("INFO zarvo_agente no-ar renovado de novo"), 1) << diario.todas();
}
