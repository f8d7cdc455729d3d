// certificado.der and chave.pk8: two big-endian bytes give the certificate's length, the
// certificate follows, the rest is the key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dados_identidade.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho < 2) return 0;
    std::size_t n = (static_cast<std::size_t>(dados[0]) << 8) | dados[1];
    const char* resto = reinterpret_cast<const char*>(dados) + 2;
    const std::size_t tamanho_resto = tamanho - 2;
    if (n > tamanho_resto) n = tamanho_resto;
    std::string certificado(resto, n);
    std::string chave(resto + n, tamanho_resto - n);
    auto r = zarvo::dados::Identidade::de_bytes(certificado, chave);
    if (r && *r) {
        if ((*r)->certificado != certificado || (*r)->chave != chave || (*r)->chave_publica.empty()) std::abort();
        if ((*r)->sha256().size() != 64) std::abort();
    }
    return 0;
}
