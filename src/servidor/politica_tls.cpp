#include "politica_tls.hpp"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "erro_openssl.hpp"
#include "posse_openssl.hpp"
#include "vigia_tls_freerdp.hpp"

namespace zarvo::servidor::rdp {

namespace {

Erro erro_openssl(std::string contexto) { return dados::erro_openssl("falha do OpenSSL").contexto(std::move(contexto)); }

Vazio aplicar() {
    ERR_clear_error();
    // OpenSSL reads the system's configuration once, at its first initialisation with
    // LOAD_CONFIG, and that replaces whatever "system_default" was set before it: have it
    // read now, so that ours comes after it and stays.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) return erro_openssl("iniciando o OpenSSL");

    const std::string texto = std::string("zarvo = zarvo_modulos\n"
                                          "[zarvo_modulos]\n"
                                          "ssl_conf = zarvo_ssl\n"
                                          "[zarvo_ssl]\n"
                                          "system_default = zarvo_tls\n"
                                          "[zarvo_tls]\n"
                                          "Groups = ") +
                              GRUPOS_TLS + "\n";
    dados::Posse<BIO, BIO_free> bio(BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())));
    dados::Posse<CONF, NCONF_free> conf(NCONF_new(nullptr));
    if (!bio || !conf) return erro_openssl("configuracao do TLS");
    long linha = 0;
    if (NCONF_load_bio(conf.get(), bio.get(), &linha) <= 0) {
        return erro_openssl("configuracao do TLS, linha " + std::to_string(linha));
    }
    // The ssl_conf module copies what it needs: the CONF may go afterwards.
    if (CONF_modules_load(conf.get(), "zarvo", CONF_MFLAGS_NO_DSO) <= 0) {
        return erro_openssl("aplicando a configuracao do TLS");
    }
    return instalar_vigia_tls();
}

}  // namespace

Vazio instalar_politica_tls() {
    static const Vazio resultado = aplicar();
    return resultado;
}

}  // namespace zarvo::servidor::rdp
