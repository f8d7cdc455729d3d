#include "vigia_tls_freerdp.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <freerdp/freerdp.h>

namespace zarvo::servidor::rdp {

namespace {

thread_local VigiaTls* VIGIA_DA_THREAD = nullptr;

// The ex_data value of an SSL object made under a watch.
char MARCA = 0;

// FreeRDP 2's tls_accept reads the key and the certificate from its settings' PEM for each
// connection, hands them to SSL_use_PrivateKey and SSL_use_certificate (which take their
// own references) and keeps its references only on the failure paths: on success or a
// failed handshake they stay behind when the SSL object goes.
bool deixa_par_para_tras() {
    int maior = 0, menor = 0, revisao = 0;
    freerdp_get_version(&maior, &menor, &revisao);
    return maior == 2;
}

const bool LIBERAR_PAR = deixa_par_para_tras();

}  // namespace

struct ChamadasSsl {
    static void ao_criar(void* pai, void*, CRYPTO_EX_DATA* dados, int indice, long, void*) {
        VigiaTls* v = VIGIA_DA_THREAD;
        if (!v || !pai) return;
        if (CRYPTO_set_ex_data(dados, indice, &MARCA) != 1) return;
        v->ssl_ = pai;
        v->comecou_ = true;
    }

    // Called before the SSL object lets go of its certificate and key: the references FreeRDP
    // left are dropped here, and the object's own go with it.
    static void ao_liberar(void* pai, void* valor, CRYPTO_EX_DATA*, int, long, void*) {
        if (valor != &MARCA || !pai) return;
        SSL* ssl = static_cast<SSL*>(pai);
        if (VigiaTls* v = VIGIA_DA_THREAD; v && v->ssl_ == pai) {
            v->concluido_ao_liberar_ = SSL_is_init_finished(ssl) == 1;
            v->fim_ao_liberar_ = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
            v->ssl_ = nullptr;
        }
        if (!LIBERAR_PAR || !SSL_is_server(ssl)) return;
        if (X509* cert = SSL_get_certificate(ssl)) X509_free(cert);
        if (EVP_PKEY* chave = SSL_get_privatekey(ssl)) EVP_PKEY_free(chave);
    }
};

Vazio instalar_vigia_tls() {
    static const Vazio resultado = []() -> Vazio {
        const int i = SSL_get_ex_new_index(0, nullptr, ChamadasSsl::ao_criar, nullptr, ChamadasSsl::ao_liberar);
        if (i < 0) return Erro("SSL_get_ex_new_index falhou").contexto("vigia do TLS");
        return {};
    }();
    return resultado;
}

VigiaTls::VigiaTls() { VIGIA_DA_THREAD = this; }

VigiaTls::~VigiaTls() {
    if (VIGIA_DA_THREAD == this) VIGIA_DA_THREAD = nullptr;
}

bool VigiaTls::concluido() const {
    return ssl_ ? SSL_is_init_finished(static_cast<SSL*>(ssl_)) == 1 : concluido_ao_liberar_;
}

bool VigiaTls::fim_recebido() const {
    return ssl_ ? (SSL_get_shutdown(static_cast<SSL*>(ssl_)) & SSL_RECEIVED_SHUTDOWN) != 0 : fim_ao_liberar_;
}

std::string VigiaTls::motivo_da_falha() {
    std::string motivo;
    // The first error of the TLS library is the cause; what follows are its consequences.
    while (const unsigned long e = ERR_get_error()) {
        if (!motivo.empty() || ERR_GET_LIB(e) != ERR_LIB_SSL) continue;
        if (const char* r = ERR_reason_error_string(e)) motivo = r;
    }
    return motivo;
}

}  // namespace zarvo::servidor::rdp
