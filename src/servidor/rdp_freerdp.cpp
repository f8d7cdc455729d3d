#include "rdp_freerdp.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "conexao_freerdp.hpp"
#include "despertador.hpp"
#include "erro_openssl.hpp"
#include "politica_tls.hpp"
#include "posse_openssl.hpp"

namespace zarvo::servidor::rdp {

namespace {

Erro erro_openssl(std::string_view contexto, std::string_view padrao) {
    return dados::erro_openssl(padrao).contexto(std::string(contexto));
}

// The text a memory BIO holds.
std::string conteudo(BIO* bio) {
    char* dados = nullptr;
    const long n = BIO_get_mem_data(bio, &dados);
    return n > 0 && dados ? std::string(dados, static_cast<size_t>(n)) : std::string();
}

struct ParPem {
    std::string certificado;
    std::string chave;
};

Resultado<ParPem> pem_da_identidade(const dados::Identidade& id) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(id.certificado.data());
    dados::Posse<X509, X509_free> cert(d2i_X509(nullptr, &p, static_cast<long>(id.certificado.size())));
    if (!cert) return erro_openssl("lendo o certificado", "DER invalido");
    const auto* q = reinterpret_cast<const unsigned char*>(id.chave.data());
    dados::Posse<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> pkcs8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(id.chave.size())));
    if (!pkcs8) return erro_openssl("lendo a chave", "PKCS#8 invalido");
    dados::Posse<EVP_PKEY, EVP_PKEY_free> chave(EVP_PKCS82PKEY(pkcs8.get()));
    if (!chave) return erro_openssl("lendo a chave", "PKCS#8 invalido");
    if (X509_check_private_key(cert.get(), chave.get()) != 1) {
        return erro_openssl("certificado e chave", "a chave nao e a do certificado");
    }

    dados::Posse<BIO, BIO_free> bio_cert(BIO_new(BIO_s_mem()));
    // A secure-heap BIO: the key's text is wiped when it is freed.
    dados::Posse<BIO, BIO_free> bio_chave(BIO_new(BIO_s_secmem()));
    if (!bio_cert || !bio_chave) return erro_openssl("convertendo para PEM", "sem memoria");
    if (PEM_write_bio_X509(bio_cert.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(bio_chave.get(), chave.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return erro_openssl("convertendo para PEM", "falha na escrita");
    }
    return ParPem{conteudo(bio_cert.get()), conteudo(bio_chave.get())};
}

void apagar(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// The run of one connection: its thread, the wake-up it raises at the end, and a duplicate
// of the socket through which an abandoned run is cut short.
class ExecucaoRdp final : public Execucao {
public:
    ExecucaoRdp(arquivo::Descritor socket, Despertador fim)
        : socket_(std::move(socket)), fim_(std::move(fim)) {}
    ExecucaoRdp(const ExecucaoRdp&) = delete;
    ExecucaoRdp& operator=(const ExecucaoRdp&) = delete;

    ~ExecucaoRdp() override {
        // The connection thread answers within milliseconds: a blocked handshake returns,
        // and the loop sees the socket's end.
        ::shutdown(socket_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }

    int descritor_fim() const override { return fim_.descritor(); }

    Vazio desfecho() override {
        // The thread raises the wake-up as its last act; joining costs nothing then.
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> g(trava_);
        if (!resultado_) return Erro("conexao sem desfecho");
        Vazio r = std::move(*resultado_);
        resultado_.reset();
        return r;
    }

    Vazio comecar(arquivo::Descritor tcp, std::shared_ptr<const Seguranca> seguranca,
                  std::shared_ptr<FonteTela> fonte, std::shared_ptr<std::atomic<bool>> saida_suspensa,
                  std::shared_ptr<SinalFim> sinal_fim) {
        try {
            thread_ = std::thread([this, tcp = std::move(tcp), seguranca = std::move(seguranca),
                                   fonte = std::move(fonte), saida_suspensa = std::move(saida_suspensa),
                                   sinal_fim = std::move(sinal_fim)]() mutable {
                ::pthread_setname_np(::pthread_self(), "conexao");
                Vazio r = Erro("conexao interrompida");
                try {
                    r = conduzir_conexao(std::move(tcp), *seguranca, *fonte, *saida_suspensa, std::move(sinal_fim));
                } catch (const std::exception& e) {
                    r = Erro(e.what()).contexto("thread da conexao");
                } catch (...) {
                    r = Erro("excecao desconhecida").contexto("thread da conexao");
                }
                concluir(std::move(r));
            });
        } catch (const std::system_error& e) {
            return Erro::do_sistema(e.code().value()).contexto("thread da conexao");
        }
        return {};
    }

private:
    void concluir(Vazio r) {
        {
            std::lock_guard<std::mutex> g(trava_);
            resultado_ = std::move(r);
        }
        // An eventfd write of 1 fails only on overflow, which one write cannot reach.
        (void)fim_.acordar();
    }

    arquivo::Descritor socket_;
    Despertador fim_;
    std::thread thread_;
    std::mutex trava_;
    std::optional<Vazio> resultado_;
};

}  // namespace

Seguranca::~Seguranca() {
    apagar(chave_pem);
    apagar(login.senha);
}

Resultado<std::shared_ptr<const Seguranca>> preparar(const dados::Identidade& identidade,
                                                     const dados::Acesso& acesso, bool nla) {
    // The agent installs it before its threads start; here it is only the first outcome
    // again, or, for a program that comes straight here, installed before any TLS context.
    if (Vazio r = instalar_politica_tls(); !r) return std::move(r).erro();
    auto pem = pem_da_identidade(identidade);
    if (!pem) return std::move(pem).erro().contexto("certificado/chave invalidos");
    auto s = std::make_shared<Seguranca>();
    s->certificado_pem = std::move(pem->certificado);
    s->chave_pem = std::move(pem->chave);
    apagar(pem->chave);
    s->nla = nla;
    // Filled in place: no temporary copy of the password is left behind.
    s->login.usuario = acesso.usuario;
    s->login.senha = acesso.senha;
    s->login.criado = acesso.criado;
    return std::shared_ptr<const Seguranca>(std::move(s));
}

Resultado<std::unique_ptr<Execucao>> iniciar(ConexaoAceita conexao, std::shared_ptr<const Seguranca> seguranca,
                                             std::shared_ptr<FonteTela> fonte,
                                             std::shared_ptr<std::atomic<bool>> saida_suspensa) {
    if (!seguranca || !fonte || !saida_suspensa) return Erro("conexao sem seguranca ou fonte");
    // FreeRDP closes the socket it is given; the duplicate outlives it, so the number that
    // is shut down can never be someone else's.
    arquivo::Descritor copia(::fcntl(conexao.tcp.get(), F_DUPFD_CLOEXEC, 0));
    if (!copia.valido()) return Erro::do_sistema(errno).contexto("duplicando o socket da conexao");
    auto fim = Despertador::criar();
    if (!fim) return std::move(fim).erro().contexto("eventfd da conexao");
    auto execucao = std::make_unique<ExecucaoRdp>(std::move(copia), std::move(fim).valor());
    if (Vazio r = execucao->comecar(std::move(conexao.tcp), std::move(seguranca), std::move(fonte),
                                    std::move(saida_suspensa), std::move(conexao.sinal_fim));
        !r) {
        return std::move(r).erro();
    }
    return std::unique_ptr<Execucao>(std::move(execucao));
}

}  // namespace zarvo::servidor::rdp
