/*
 * Tests for the session record: options parsed from a six-letter s/n string, the label lists built
 * from those options, the ticket label, closing with its duration, and the exact JSON text written
 * and read back. The helper suporte_aguardando builds one waiting support session that most tests
 * start from and then change. TEXTO_AGUARDANDO is the exact text para_json must produce for it:
 * two-space indentation and one key per line. The reading tests show that de_json accepts more
 * shapes than the writer emits. They also show that it rejects duplicate keys and out-of-range
 * numbers, and that writing then reading gives back an equal record.
 */
#include <gtest/gtest.h>

#include "sessao.hpp"

using namespace zarvo;
using namespace std::chrono;

namespace {

// A support session in the waiting state with only mouse and keyboard on. It has no ativo_desde,
// fim, duracao_s or encerrado_por, so the writer emits only the seven required keys for it.
Sessao suporte_aguardando() {
    Sessao s;
    s.ticket = 12;
    s.modo = Modo::suporte;
    // The dereference relies on de_letras accepting this string, which DeLetras checks. Letters
    // map to fields in the order mouse, teclado, print, gravar, chat, arquivos, as in the JSON.
    s.opcoes = *Opcoes::de_letras("ssnnnn");
    s.operador = "ana.silva@x";
    s.inicio = "2025-01-31T09:00:00-03:00";
    s.estado = EstadoSessao::AGUARDANDO;
    return s;
}

// Unset optional fields are left out of the text entirely, not written as null; the whole text is
// 15 lines.
const char* const TEXTO_AGUARDANDO = R"({
  "ticket": 12,
  "modo": "suporte",
  "opcoes": {
    "mouse": true,
    "teclado": true,
    "print": false,
    "gravar": false,
    "chat": false,
    "arquivos": false
  },
  "operador": "ana.silva@x",
  "inicio": "2025-01-31T09:00:00-03:00",
  "estado": "AGUARDANDO"
})";

}  // namespace

// Each letter sets one field in order. Only exactly six bytes, each a lowercase s or n, are
// accepted. Uppercase fails, as do five or seven letters, an x, and the empty string. A final ñ
// also fails: its two UTF-8 bytes keep the length at six, but they are not valid letters.
TEST(Opcoes, DeLetras) {
    EXPECT_EQ(Opcoes::de_letras("ssnnnn"), (Opcoes{true, true, false, false, false, false}));
    EXPECT_EQ(Opcoes::de_letras("nnnnns"), (Opcoes{false, false, false, false, false, true}));
    EXPECT_EQ(Opcoes::de_letras("snsnsn"), (Opcoes{true, false, true, false, true, false}));
    for (const char* ruim : {"SSNNNN", "ssnnn", "ssnnnnn", "ssnnnx", "", "ssnn\u00F1"}) {
        EXPECT_FALSE(Opcoes::de_letras(ruim)) << ruim;
    }
}

// The label order is not the field order: recording comes before print, though gravar follows
// print in the fields. With false as the second argument, rotulos_pedido and rotulos_aviso drop
// the two blocked-input labels. rotulos_aviso with true merges them into one plural label.
// rotulo_bloqueado is true for "bloqueado" but false for a shorter tail of it and for the merged
// label.
TEST(Sessao, RotulosNaOrdemDoAvisoEARegraDoBloqueado) {
    Sessao s;
    s.opcoes = {true, true, true, true, true, true};
    const std::vector<std::string> todos{"mouse bloqueado", "teclado bloqueado", "gravando",
                                         "print permitido", "chat",             "arquivos"};
    EXPECT_EQ(s.rotulos(), todos);
    EXPECT_EQ(sessao::rotulos_pedido(s, true), todos);
    EXPECT_EQ(sessao::rotulos_pedido(s, false),
              (std::vector<std::string>{"gravando", "print permitido", "chat", "arquivos"}));
    EXPECT_EQ(sessao::rotulos_aviso(s, true), (std::vector<std::string>{"teclado e mouse bloqueados", "gravando",
                                                                        "print permitido", "chat", "arquivos"}));
    EXPECT_EQ(sessao::rotulos_aviso(s, false),
              (std::vector<std::string>{"gravando", "print permitido", "chat", "arquivos"}));
    // Print and gravar set: the labels come out as recording first, then print.
    s.opcoes = {false, false, true, true, false, false};
    EXPECT_EQ(s.rotulos(), (std::vector<std::string>{"gravando", "print permitido"}));
    s.opcoes = {};
    EXPECT_TRUE(s.rotulos().empty());
    EXPECT_FALSE(sessao::rotulo_bloqueado("loqueado"));
    EXPECT_TRUE(sessao::rotulo_bloqueado("bloqueado"));
    EXPECT_FALSE(sessao::rotulo_bloqueado("teclado e mouse bloqueados"));
}

// The number follows # zero-padded to at least three digits, so 7 is #007; four or more digits
// print in full, up to the uint32 maximum.
TEST(Sessao, RotuloDoTicket) {
    const std::pair<uint32_t, const char*> casos[] = {
        {7, "#007"}, {0, "#000"}, {999, "#999"}, {1234, "#1234"}, {4294967295u, "#4294967295"}};
    for (const auto& [t, texto] : casos) {
        Sessao s;
        s.ticket = t;
        EXPECT_EQ(s.rotulo_ticket(), texto);
    }
}

namespace {
// A time stamp within the system clock's range as its instant.
Instante instante(const char* texto) {
    // This assumes the text parses. ler_rfc3339 gives seconds and nanoseconds since the epoch,
    // which are joined and cast to the system clock's tick.
    const Momento m = *ler_rfc3339(texto);
    return Instante(duration_cast<system_clock::duration>(seconds(m.segundos) + nanoseconds(m.nanos)));
}
}  // namespace

// Closing counts whole seconds from any start that RFC 3339 can write: the true count
// for a start in the past, 0 for one after the current instant.
TEST(Sessao, EncerrarComInicioEmQualquerAno) {
    // A fixed current instant in epoch seconds, so each expected duration is plain subtraction.
    const Instante agora = Instante(seconds(1738324800));  // 2025-01-31T12:00:00Z
    // The 1970 case starts 13046400 seconds after the epoch (151 days), so its duration is agora
    // minus that. The earlier years give durations larger than agora itself. Every start from 2262
    // on, up to the last writable instant with a negative offset, lies after agora and gives 0.
    const std::pair<const char*, uint64_t> casos[] = {
        {"0001-06-01T00:00:00Z", 1738324800 + 62122550400},
        {"1000-06-01T00:00:00Z", 1738324800 + 30597177600},
        {"1970-06-01T00:00:00Z", 1738324800 - 13046400},
        {"2262-06-01T00:00:00Z", 0},
        {"2500-06-01T00:00:00Z", 0},
        {"9999-06-01T00:00:00Z", 0},
        {"9999-12-31T23:59:59-23:59", 0},
    };
    for (const auto& [inicio, duracao] : casos) {
        Sessao s = suporte_aguardando();
        s.inicio = inicio;
        // The closing instant is passed in, so the test and not the wall clock decides it.
        s.encerrar_em("sem_resposta", agora);
        EXPECT_EQ(s.duracao_s, duracao) << inicio;
    }
}

TEST(Sessao, Encerrar) {
    const auto inicio = instante("2025-01-31T09:00:00-03:00");
    {
        auto s = suporte_aguardando();
        // 75.9 seconds after the start: the duration truncates to 75, and fim is written as start
        // plus exactly 75 seconds, the fraction dropped.
        s.encerrar_em("sem_resposta", inicio + milliseconds(75900));
        EXPECT_EQ(s.estado, EstadoSessao::ENCERRADO);
        EXPECT_EQ(s.duracao_s, 75u);
        EXPECT_EQ(s.encerrado_por, "sem_resposta");
        EXPECT_EQ(instante(s.fim->c_str()), inicio + seconds(75));
        // A closed record stays as it is.
        const auto fechado = s;
        s.encerrar_em("mac", inicio + hours(5));
        EXPECT_EQ(s, fechado);
    }
    {
        auto s = suporte_aguardando();
        s.encerrar_em("mac", inicio - seconds(10));  // the start lies ahead
        // A close before the start clamps to 0 instead of giving a negative count.
        EXPECT_EQ(s.duracao_s, 0u);
    }
    {
        auto s = suporte_aguardando();
        s.ativo_desde = "ontem";  // unparseable: inicio is not tried instead
        s.encerrar_em("dell", inicio + seconds(100));
        // Once ativo_desde is set it is the only start used, so a bad value gives 0 and not the
        // 100 seconds measured from inicio.
        EXPECT_EQ(s.duracao_s, 0u);
    }
    {
        auto s = suporte_aguardando();
        s.ativo_desde = "2025-01-31T12:00:30Z";  // another offset, the same kind of instant
        s.encerrar_em("dell", inicio + seconds(100));
        // 12:00:30Z is thirty seconds after the 09:00:00-03:00 inicio, so a close at inicio plus
        // 100 gives 70.
        EXPECT_EQ(s.duracao_s, 70u);
    }
}

TEST(SessaoJson, TextoExatoDeUmPedidoAguardando) {
    const auto texto = sessao::para_json(suporte_aguardando());
    EXPECT_EQ(texto, TEXTO_AGUARDANDO);
    // 14 newlines means 15 lines, which pins the layout as well as the content.
    EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n') + 1, 15);
}

TEST(SessaoJson, TextoExatoDeUmRegistroEncerrado) {
    auto s = suporte_aguardando();
    s.estado = EstadoSessao::ENCERRADO;
    s.operador = "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/\u00E7";
    s.ativo_desde = "2025-01-31T09:00:10-03:00";
    s.fim = "2025-01-31T09:01:25-03:00";
    s.duracao_s = 75;
    s.encerrado_por = "mac";
    // The ordinary middle literal supplies the raw DEL byte and ç between two raw parts. The
    // optional keys follow estado in the order ativo_desde, fim, duracao_s, encerrado_por.
    const std::string esperado = R"({
  "ticket": 12,
  "modo": "suporte",
  "opcoes": {
    "mouse": true,
    "teclado": true,
    "print": false,
    "gravar": false,
    "chat": false,
    "arquivos": false
  },
  "operador": "a\"b\\c\b\f\n\r\t\u0001\u001f)"
                                 "\x7f/\u00E7"
                                 R"(",
  "inicio": "2025-01-31T09:00:00-03:00",
  "estado": "ENCERRADO",
  "ativo_desde": "2025-01-31T09:00:10-03:00",
  "fim": "2025-01-31T09:01:25-03:00",
  "duracao_s": 75,
  "encerrado_por": "mac"
})";
    const auto texto = sessao::para_json(s);
    EXPECT_EQ(texto, esperado);
    EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n') + 1, 19);
    // Reading the written text gives back the same record, escapes included.
    EXPECT_EQ(sessao::de_json(texto), s);
}

TEST(SessaoJson, LeituraAceitaOQueOEscritorNaoProduz) {
    const auto base = suporte_aguardando();
    struct Caso {
        const char* nome;
        std::string texto;
    };
    const std::string opcoes = R"({"mouse":true,"teclado":true,"print":false,"gravar":false,"chat":false,"arquivos":false})";
    const std::string resto = R"("operador":"ana.silva@x","inicio":"2025-01-31T09:00:00-03:00")";
    // Unknown keys of any shape are skipped, and fim given as null counts as absent. A word may be
    // an object whose single key is the word, with a null value. The whole record may be a
    // ten-element array in field order, with null for the four optionals. Whitespace around the
    // text is allowed.
    const Caso casos[] = {
        {"chaves extras", R"({"x":[1,{"y":2}],"ticket":12,"modo":"suporte","opcoes":)" + opcoes + "," + resto +
                              R"(,"estado":"AGUARDANDO","fim":null,"z":{}})"},
        {"palavra como objeto", R"({"ticket":12,"modo":{"suporte":null},"opcoes":)" + opcoes + "," + resto +
                                    R"(,"estado":{"AGUARDANDO":null}})"},
        {"lista de dez", R"([12,"suporte",[true,true,false,false,false,false],"ana.silva@x","2025-01-31T09:00:00-03:00","AGUARDANDO",null,null,null,null])"},
        {"espacos em volta", " \r\n\t" + std::string(TEXTO_AGUARDANDO) + "\r\n\t "},
    };
    for (const auto& c : casos) EXPECT_EQ(sessao::de_json(c.texto), base) << c.nome;
}

TEST(SessaoJson, LeituraRecusa) {
    const std::string opcoes = R"({"mouse":true,"teclado":true,"print":false,"gravar":false,"chat":false,"arquivos":false})";
    // Builds an ATIVO master record from its varying parts. fim is raw text appended after estado,
    // so each extra key must start with its own comma.
    auto registro = [&](const std::string& ticket, const std::string& modo, const std::string& ops,
                        const std::string& fim) {
        return R"({"ticket":)" + ticket + R"(,"modo":)" + modo + R"(,"opcoes":)" + ops +
               R"(,"operador":"a","inicio":"b","estado":"ATIVO")" + fim + "}";
    };
    // The baseline must read, so each rejection below comes from its single change.
    ASSERT_TRUE(sessao::de_json(registro("12", "\"master\"", opcoes, "")));
    // The rejections cover several kinds of input. Any key given twice is refused, even after a
    // null. Tickets must be plain non-negative integers within 32 bits. Words in another case, or
    // as objects with a non-null value, fail. Options must be exactly six booleans. Durations must
    // fit unsigned 64 bits. A required key cannot be missing or null. Arrays must have exactly ten
    // elements. Trailing text, a UTF-8 byte order mark and a non-object top level are all refused.
    const std::pair<const char*, std::string> casos[] = {
        {"ticket repetido", registro("12", "\"master\"", opcoes, ",\"ticket\":12")},
        {"opcional repetido apos null", registro("12", "\"master\"", opcoes, ",\"fim\":null,\"fim\":\"x\"")},
        {"ticket real", registro("12.0", "\"master\"", opcoes, "")},
        {"ticket negativo", registro("-1", "\"master\"", opcoes, "")},
        {"ticket grande", registro("4294967296", "\"master\"", opcoes, "")},
        {"ticket entre aspas", registro("\"12\"", "\"master\"", opcoes, "")},
        {"ticket com expoente", registro("1e1", "\"master\"", opcoes, "")},
        {"modo com maiuscula", registro("12", "\"Master\"", opcoes, "")},
        {"modo objeto com valor", registro("12", "{\"master\":1}", opcoes, "")},
        {"opcao numerica", registro("12", "\"master\"", R"({"mouse":1,"teclado":true,"print":false,"gravar":false,"chat":false,"arquivos":false})", "")},
        {"opcao faltando", registro("12", "\"master\"", R"({"teclado":true,"print":false,"gravar":false,"chat":false,"arquivos":false})", "")},
        {"opcoes em lista curta", registro("12", "\"master\"", "[true,true,false,false,false]", "")},
        {"duracao negativa", registro("12", "\"master\"", opcoes, ",\"duracao_s\":-1")},
        {"duracao acima de 64 bits", registro("12", "\"master\"", opcoes, ",\"duracao_s\":18446744073709551616")},
        {"fim numerico", registro("12", "\"master\"", opcoes, ",\"fim\":3")},
        {"estado ausente", R"({"ticket":1,"modo":"master","opcoes":)" + opcoes + R"(,"operador":"a","inicio":"b"})"},
        {"ticket null", R"({"ticket":null,"modo":"master","opcoes":)" + opcoes + R"(,"operador":"a","inicio":"b","estado":"ATIVO"})"},
        {"lista de nove", R"([12,"suporte",[true,true,false,false,false,false],"a","b","AGUARDANDO",null,null,null])"},
        {"lista de onze", R"([12,"suporte",[true,true,false,false,false,false],"a","b","AGUARDANDO",null,null,null,null,null])"},
        {"lixo depois", registro("12", "\"master\"", opcoes, "") + " x"},
        {"marca de ordem", "\xEF\xBB\xBF" + registro("12", "\"master\"", opcoes, "")},
        {"nao objeto", "12"},
    };
    for (const auto& [nome, texto] : casos) EXPECT_FALSE(sessao::de_json(texto)) << nome;
}

// Boundary values survive a round trip: the largest ticket, master mode and ativo_desde equal to
// inicio, then a closed record with the largest 64-bit duration.
TEST(SessaoJson, IdaEVolta) {
    auto s = suporte_aguardando();
    s.modo = Modo::master;
    s.estado = EstadoSessao::ATIVO;
    s.ativo_desde = s.inicio;
    s.ticket = 4294967295u;
    EXPECT_EQ(sessao::de_json(sessao::para_json(s)), s);
    s.encerrar("dell");
    // Overwritten after the close so that the written and read-back duration is the maximum value.
    s.duracao_s = 18446744073709551615ull;
    EXPECT_EQ(sessao::de_json(sessao::para_json(s)), s);
}
