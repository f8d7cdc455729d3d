#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include <winpr/wlog.h>

#include "apoio/disco_cheio.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo.hpp"
#include "arquivo.hpp"
#include "diario.hpp"
#include "diario_arquivo.hpp"
#include "texto.hpp"

using namespace zarvo;
using namespace zarvo::teste;
using namespace std::chrono_literals;

TEST(Rotacao, SoAcimaDeDoisMiB) {
    struct Caso {
        std::uintmax_t tamanho;
        bool roda;
    };
    for (const Caso c : {Caso{2097152, false}, Caso{2097153, true}, Caso{0, false}}) {
        PastaTemporaria p;
        escrever(p / "agente.log", std::string(c.tamanho, 'a'));
        escrever(p / "agente.log.1", "velho");
        diario::rodar_se_grande(p / "agente.log");
        EXPECT_EQ(std::filesystem::exists(p / "agente.log"), !c.roda) << c.tamanho;
        EXPECT_EQ(std::filesystem::file_size(p / "agente.log.1"), c.roda ? c.tamanho : 5u) << c.tamanho;
    }
    PastaTemporaria vazia;
    diario::rodar_se_grande(vazia / "agente.log");  // nothing there: nothing happens
    EXPECT_FALSE(std::filesystem::exists(vazia / "agente.log.1"));
}

TEST(FormatoDaLinha, HoraNivelAlvoMensagemECampos) {
    const timespec hora{1738332309, 42117999};  // 2025-01-31T14:05:09.042117999Z
    struct Caso {
        diario::Nivel nivel;
        diario::Campos campos;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {diario::Nivel::Info, {}, "2025-01-31T14:05:09.042117Z  INFO zarvo_agente: agente no ar\n"},
        {diario::Nivel::Warn, {{"trava", "false"}}, "2025-01-31T14:05:09.042117Z  WARN zarvo_agente: agente no ar trava=false\n"},
        {diario::Nivel::Error,
         {{"porta", "3390"}, {"fator", "-1.5"}, {"endereco", "127.0.0.1:3390"}, {"texto", "a \"b\"\\\n\x01"}},
         "2025-01-31T14:05:09.042117Z ERROR zarvo_agente: agente no ar porta=3390 fator=-1.5 "
         "endereco=\"127.0.0.1:3390\" texto=\"a \\\"b\\\"\\\\\\n\\u{1}\"\n"},
        {diario::Nivel::Info, {{"vazio", ""}, {"n", "1."}}, "2025-01-31T14:05:09.042117Z  INFO zarvo_agente: agente no ar vazio=\"\" n=\"1.\"\n"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(diario::formatar_linha(hora, c.nivel, "zarvo_agente", "agente no ar", c.campos), c.esperado);
    }
    EXPECT_EQ(diario::formatar_linha(std::nullopt, diario::Nivel::Info, "zarvo_agente::servidor", "m", {}),
              "<unknown time>  INFO zarvo_agente::servidor: m\n");
    // Microseconds are cut, never rounded up into the next second.
    EXPECT_EQ(diario::formatar_linha(timespec{0, 999999999}, diario::Nivel::Info, "a", "b", {}),
              "1970-01-01T00:00:00.999999Z  INFO a: b\n");
}

TEST(Escape, ControlesEBytesQueNaoSaoUtf8) {
    struct Caso {
        std::string entrada;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"a\tb", "a\\tb"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x1b[2J\x1b]0;t\x07", "\\u{1b}[2J\\u{1b}]0;t\\u{7}"},
        {"x\x7fy", "x\\u{7f}y"},
        {"l1\r\nl2\n", "l1\\r\\nl2\\n"},
        {"\x01\x1f\x0b\x0c", "\\u{1}\\u{1f}\\u{b}\\u{c}"},
        // C1 controls (CSI among them), and the line and paragraph separators.
        {"a\u0085b\u009b2Jc\u2028d", "a\\u{85}b\\u{9b}2Jc\\u{2028}d"},
        {"\u0080\u009f\u2029", "\\u{80}\\u{9f}\\u{2029}"},
        // Just outside them: text.
        {"\u00a0\u00ff\u2027\u202a\ufffd", "\u00a0\u00ff\u2027\u202a\ufffd"},
        {"a\u00e7\u00e3o \u2014 \u2713 \U0001F600", "a\u00e7\u00e3o \u2014 \u2713 \U0001F600"},
        // Bytes that are not UTF-8, each on its own: stray continuations, a lead without
        // its continuation, the raw C1 byte, overlong forms, a surrogate, beyond U+10FFFF.
        {"\xff\x80\xc3(\x9b", "\\xff\\x80\\xc3(\\x9b"},
        {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"fim \xe2\x80", "fim \\xe2\\x80"},  // U+2028 cut short
        {"aspas \" e \\ barra ~ ", "aspas \" e \\ barra ~ "},  // printable ASCII as it is
        {"", ""},
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        EXPECT_EQ(diario::escapar(casos[i].entrada), casos[i].esperado) << "case " << i;
    }
    // In a quoted value the quote and the backslash are escaped too, and nothing else more.
    EXPECT_EQ(diario::formatar_linha(std::nullopt, diario::Nivel::Info, "a", "m",
                                     {{"cliente", "a\u0085\"\\\xff\u2029z"}}),
              "<unknown time>  INFO a: m cliente=\"a\\u{85}\\\"\\\\\\xff\\u{2029}z\"\n");
}

// A forged line in any text of an event stays inside the one line of that event.
TEST(FormatoDaLinha, TextosComQuebraFicamNumaLinha) {
    const timespec hora{1738332309, 42117999};
    const std::string forjada = "\n2025-01-01T00:00:00.000000Z ERROR forjada\x1b[2K";
    const std::string escapada = "\\n2025-01-01T00:00:00.000000Z ERROR forjada\\u{1b}[2K";
    EXPECT_EQ(diario::formatar_linha(hora, diario::Nivel::Error, "com.winpr" + forjada, "ola" + forjada,
                                     {{"campo" + forjada, "v" + forjada}, {"n", "7"}}),
              "2025-01-31T14:05:09.042117Z ERROR com.winpr" + escapada + ": ola" + escapada + " campo" + escapada +
                  "=\"v" + escapada + "\" n=7\n");
}

// Lines written through a write(2) that takes at most so many bytes each call (-1: fails
// with nothing written, as a full disk does): a line cut short is ended before the next.
TEST(EscritorLinhas, LinhaCortadaTerminaAntesDaProxima) {
    struct Caso {
        std::vector<ssize_t> limites;  // one per line; more lines than limits: no limit
        std::string esperado;
    };
    const std::vector<std::string> linhas = {"um\n", "dois\n", "tres\n"};
    const std::vector<Caso> casos = {
        {{}, "um\ndois\ntres\n"},
        {{1}, "u\ndois\ntres\n"},
        {{2}, "um\ndois\ntres\n"},           // only the line feed was lost
        {{1, -1}, "u\ntres\n"},               // a failed write keeps the line open
        {{1, 3}, "u\ndo\ntres\n"},            // cut again
        {{1, 1}, "u\ntres\n"},                // the next write ended it, nothing more
        {{-1, 2}, "do\ntres\n"},              // nothing of the first, a piece of the second
        {{0}, "dois\ntres\n"},
        {{-1, -1, -1}, ""},
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        std::string arquivo_escrito;
        std::size_t chamada = 0;
        const auto& limites = casos[i].limites;
        diario::EscritorLinhas e(arquivo::Descritor(), [&](int, const char* d, std::size_t n) -> ssize_t {
            const ssize_t limite = chamada < limites.size() ? limites[chamada] : static_cast<ssize_t>(n);
            ++chamada;
            if (limite < 0) {
                errno = ENOSPC;
                return -1;
            }
            const auto k = std::min(n, static_cast<std::size_t>(limite));
            arquivo_escrito.append(d, k);
            return static_cast<ssize_t>(k);
        });
        for (const auto& l : linhas) e.escrever(l);
        EXPECT_EQ(arquivo_escrito, casos[i].esperado) << "case " << i;
        EXPECT_EQ(chamada, linhas.size()) << "one write a line, case " << i;
    }
}

// Each test starts from a process without a sink, and leaves none behind.
struct SemLog {
    SemLog() { diario::encerrar_log(); }
    ~SemLog() { diario::encerrar_log(); }
};

// The whole sink: it is installed once.
TEST(IniciarLog, AcrescentaSoDeInfoParaCimaEIncluiOFreeRdp) {
    SemLog sem_log;
    PastaTemporaria p;
    escrever(p / "agente.log", "linha antiga\n");
    diario::iniciar_log(p.caminho());
    diario::info("zarvo_agente", "agente no ar", {{"trava", "false"}});
    diario::escrever(diario::Nivel::Debug, "zarvo_agente", "nao aparece");
    diario::erro("zarvo_agente::servidor", "servidor parou: x");

    wLog* freerdp = WLog_Get("com.freerdp.core.peer");
    ASSERT_NE(freerdp, nullptr);
    WLog_Print(freerdp, WLOG_INFO, "ola %d", 7);
    WLog_Print(freerdp, WLOG_WARN, "cuidado");
    WLog_Print(freerdp, WLOG_DEBUG, "pacote secreto");
    WLog_Print(freerdp, WLOG_TRACE, "pacote secreto");

    // A second installation changes nothing.
    PastaTemporaria outra;
    diario::iniciar_log(outra.caminho());
    diario::info("zarvo_agente", "ainda no primeiro");

    const std::string t = ler(p / "agente.log");
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
    const std::regex esperado("linha antiga\n" + stamp + R"(  INFO zarvo_agente: agente no ar trava=false\n)" + stamp +
                              R"( ERROR zarvo_agente::servidor: servidor parou: x\n)" + stamp +
                              R"(  INFO com\.freerdp\.core\.peer: ola 7\n)" + stamp +
                              R"(  WARN com\.freerdp\.core\.peer: cuidado\n)" + stamp +
                              R"(  INFO zarvo_agente: ainda no primeiro\n)");
    EXPECT_TRUE(std::regex_match(t, esperado)) << t;
    EXPECT_EQ(ler(outra / "agente.log"), "");
}

// Whatever else than a file of its own stands at agente.log (a folder, a FIFO with or
// without a reader, a link or a second name of someone's file), the agent goes on at once
// without a log and leaves it as it was.
TEST(IniciarLog, SemArquivoOAgenteSegueSemLog) {
    for (const char* coisa : {"pasta", "fifo", "fifo lida", "link", "link duro"}) {
        SCOPED_TRACE(coisa);
        SemLog sem_log;
        PastaTemporaria p;
        const std::string c = coisa;
        escrever(p / "alheio", "intocado\n");
        arquivo::Descritor leitor;
        if (c == "pasta") std::filesystem::create_directory(p / "agente.log");
        if (c.rfind("fifo", 0) == 0) {
            ASSERT_EQ(::mkfifo((p / "agente.log").c_str(), 0600), 0);
        }
        if (c == "fifo lida") leitor = arquivo::Descritor(::open((p / "agente.log").c_str(), O_RDONLY | O_NONBLOCK));
        if (c == "link") std::filesystem::create_symlink(p / "alheio", p / "agente.log");
        if (c == "link duro") std::filesystem::create_hard_link(p / "alheio", p / "agente.log");
        const auto r = em_filho(
            [&] {
                diario::iniciar_log(p.caminho());
                diario::info("zarvo_agente", "para lugar nenhum");
                return std::string("ok");
            },
            5s);
        EXPECT_EQ(r, "ok");  // returned, did not wait for a reader
        EXPECT_EQ(ler(p / "alheio"), "intocado\n");
        EXPECT_EQ(std::filesystem::symlink_status(p / "agente.log").type(),
                  c == "pasta"               ? std::filesystem::file_type::directory
                  : c.rfind("fifo", 0) == 0 ? std::filesystem::file_type::fifo
                  : c == "link"              ? std::filesystem::file_type::symlink
                                             : std::filesystem::file_type::regular);
    }
}

// FreeRDP's libraries log bytes that an unauthenticated client sent (the NTLM signature of
// its first message, for one): through the installed appender they arrive escaped, so every
// line of the file is one event that starts with its time.
TEST(IniciarLog, MensagemDoFreeRdpNaoForjaLinhas) {
    SemLog sem_log;
    PastaTemporaria p;
    diario::iniciar_log(p.caminho());
    wLog* ntlm = WLog_Get("com.winpr.sspi.NTLM");
    ASSERT_NE(ntlm, nullptr);
    const char assinatura[] = "NTLM\n2025-01-01T00:00:00.000000Z ERROR forjada\x1b]0;titulo\x07\x1b[2J\r\t\x7f";
    WLog_Print(ntlm, WLOG_ERROR, "Invalid signature, got %s, expected %s", assinatura, "NTLMSSP");
    WLog_Print(ntlm, WLOG_WARN, "a\u00e7\u00e3o \u2014 \u2713 %s", "\xff\x80\u009b2J\u2028");
    diario::info("zarvo_agente", "depois");

    const std::string t = ler(p / "agente.log");
    std::vector<std::string> linhas;
    for (std::size_t i = 0, f; i < t.size(); i = f + 1) {
        f = t.find('\n', i);
        ASSERT_NE(f, std::string::npos) << "last line without its line feed: " << t;
        linhas.push_back(t.substr(i, f - i));
    }
    ASSERT_EQ(linhas.size(), 3u) << t;
    const std::regex comeco(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO) .*)");
    for (const auto& l : linhas) {
        EXPECT_TRUE(std::regex_match(l, comeco)) << l;
        for (const unsigned char c : l) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c) << " in " << l;
        EXPECT_TRUE(texto::utf8_valido(l)) << l;
        for (const char32_t c : texto::decodificar(l)) {
            EXPECT_FALSE((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) << unsigned(c) << " in " << l;
        }
    }
    EXPECT_NE(linhas[0].find("ERROR com.winpr.sspi.NTLM: Invalid signature, got NTLM\\n2025-01-01T00:00:00.000000Z "
                             "ERROR forjada\\u{1b}]0;titulo\\u{7}\\u{1b}[2J\\r\\t\\u{7f}, expected NTLMSSP"),
              std::string::npos)
        << linhas[0];
    EXPECT_TRUE(linhas[1].ends_with(" WARN com.winpr.sspi.NTLM: a\u00e7\u00e3o \u2014 \u2713 \\xff\\x80\\u{9b}2J\\u{2028}"))
        << linhas[1];
    EXPECT_TRUE(linhas[2].ends_with(" INFO zarvo_agente: depois")) << linhas[2];
}

// A real full disk, a tmpfs of four pages: the line that meets the end of the space is cut
// short, the next ones are lost, and once there is room again the next line starts a line
// of its own instead of finishing the piece.
TEST(IniciarLog, DiscoCheioNaoColaLinhas) {
    SemLog sem_log;
    DiscoPequeno p;
    if (!p.montado()) GTEST_SKIP() << "no tmpfs can be mounted here: " << p.erro();
    diario::iniciar_log(p.caminho());
    diario::info("zarvo_agente", "primeira");
    // Every free page but the one that the log has begun.
    ASSERT_TRUE(p.encher());
    const std::string longa(100, 'l');
    for (int i = 0; i < 60; ++i) diario::info("zarvo_agente", longa);
    std::filesystem::remove(p / "enchimento");
    diario::info("zarvo_agente", "depois");

    const std::string t = ler(p / "agente.log");
    ASSERT_TRUE(t.ends_with(" INFO zarvo_agente: depois\n")) << t;
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
    const std::regex inteira(stamp + "  INFO zarvo_agente: (primeira|l{100}|depois)");
    const std::regex data(R"(\d{4}-\d\d-\d\dT)");
    int cortadas = 0;
    for (std::size_t i = 0, f; i < t.size(); i = f + 1) {
        f = t.find('\n', i);
        const std::string linha = t.substr(i, f - i);
        if (std::regex_match(linha, inteira)) continue;
        // The one piece: the beginning of a line, and no other line glued to it.
        ++cortadas;
        EXPECT_TRUE(!linha.empty() && linha[0] >= '0' && linha[0] <= '9') << linha;
        EXPECT_LT(linha.size(), 148u) << linha;
        EXPECT_FALSE(std::regex_search(linha.substr(1), data)) << linha;
    }
    EXPECT_EQ(cortadas, 1) << t;
}
