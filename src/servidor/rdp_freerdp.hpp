// The FreeRDP side of the server: the TLS material and login every connection uses, and
// the run of one admitted connection on a thread of its own.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "dados_acesso.hpp"
#include "dados_identidade.hpp"
#include "erro.hpp"
#include "fonte_tela.hpp"
#include "laco.hpp"
#include "servidor.hpp"
#include "validador.hpp"

namespace zarvo::servidor::rdp {

// Prepared once at set-up and shared by every connection; held in memory only (no password,
// hash or key file is ever written). The key and the password are wiped when it goes.
struct Seguranca {
    std::string certificado_pem;
    std::string chave_pem;
    bool nla = true;
    // The login record's, the server's one copy of the password: NTOWFv2 is computed from it
    // for each NLA login (the user name compared as login.validar compares it), and the
    // TLS-only mode checks with login.validar.
    Validador login;

    Seguranca() = default;
    Seguranca(const Seguranca&) = delete;
    Seguranca& operator=(const Seguranca&) = delete;
    ~Seguranca();
};

// The identity's certificate and PKCS#8 key as PEM, checked to form a pair; a bad pair or
// unreadable DER gives the error wrapped in "certificado/chave invalidos". The first call
// also installs the process's TLS policy (politica_tls.hpp).
Resultado<std::shared_ptr<const Seguranca>> preparar(const dados::Identidade& identidade,
                                                     const dados::Acesso& acesso, bool nla);

// Starts the connection thread for one admitted socket. The thread makes every FreeRDP call
// for its peer; the run ends when the client goes, on an error, or when the display
// stream ends or the connection's end signal is woken (success). Destroying the result
// shuts the socket down and joins the thread.
Resultado<std::unique_ptr<Execucao>> iniciar(ConexaoAceita conexao, std::shared_ptr<const Seguranca> seguranca,
                                             std::shared_ptr<FonteTela> fonte,
                                             std::shared_ptr<std::atomic<bool>> saida_suspensa);

}  // namespace zarvo::servidor::rdp
