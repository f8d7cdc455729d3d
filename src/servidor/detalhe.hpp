// How the end of a connection that never asked for the screen is classified: the short
// detail of its error, bare TCP probes, and the refusal reason.
#pragma once

#include <string>
#include <string_view>

#include "erro.hpp"

namespace zarvo::servidor {

// The detail of an error for the event log: the whole chain, with leading bracketed
// segments that hold " @ " removed, cut to 200 characters (UTF-8 characters kept whole).
std::string detalhe_erro(const Erro& erro);

// The detail when a connection that never asked for the screen ended without an error.
inline constexpr std::string_view NAO_CONCLUIU = "nao_concluiu";

// A connection that never got past the transport: nothing is recorded for it.
bool e_sonda(std::string_view detalhe);

// "senha" for a failed credential check (TLS-only or CredSSP/NTLM), else "aperto_de_mao".
std::string_view motivo_recusa(std::string_view detalhe);

}  // namespace zarvo::servidor
