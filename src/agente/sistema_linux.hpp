// The agent's process services on Linux/X11: process preparation, one agent per user and
// X display and one per data folder, and the error message box.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "arquivo.hpp"
#include "erro.hpp"

namespace zarvo::sistema_linux {

// First call of main: ignores SIGPIPE (a closed reader must not kill the agent), notes
// whether standard output is usable, and puts /dev/null on closed standard descriptors.
void preparar_processo();

// The agent's run, before its first thread starts: SIGTERM and SIGINT are blocked (so in
// every thread made after) and taken through the returned signalfd, for the windows' loop to
// poll; SIGHUP is ignored, so a closed terminal does not end the agent.
Resultado<arquivo::Descritor> tomar_sinais_de_parada();
// The signal waiting in that descriptor, taken from it ("SIGTERM", "SIGINT"), or empty.
std::string sinal_recebido(int fd);

// Standard output was open for writing at start (a terminal, a pipe, a file, /dev/null).
bool tem_console();

// Standard output is a terminal (where the banner may show the new password).
bool saida_e_terminal();

// The lock file of one user's agent on one X display: in `pasta_runtime` (else /tmp),
// named after the user id and the display (screen number dropped).
std::filesystem::path caminho_instancia(const char* pasta_runtime, unsigned uid, const char* display);

// Takes the lock for this user and $DISPLAY ($XDG_RUNTIME_DIR, else /tmp); true when this
// process is the only agent there. The lock is held until the process ends.
Resultado<bool> instancia_unica();

// The lock file of the agent of a data folder.
inline constexpr std::string_view ARQUIVO_TRAVA_PASTA = "agente.lock";

// Takes an exclusive flock on agente.lock in the data folder (created mode 0600, never
// through a link), held until the process ends; true when this process is the only agent
// of the folder, whatever the display or user of another one. Another user's lock file,
// which this user may not open, counts as held while /proc/locks lists a flock on it.
Resultado<bool> unico_na_pasta(const std::filesystem::path& pasta);

// Whether the text of /proc/locks lists a granted flock (not one waiting) on the file of
// this device (major, minor) and inode.
bool flock_listado(std::string_view proc_locks, unsigned maior, unsigned menor, uint64_t inode);

// Shows `texto` in a small X11 window captioned "Zarvo agente" with an OK button and waits
// until it is closed; only when standard output is not usable, and only with a display.
void avisar_erro(std::string_view texto);

}  // namespace zarvo::sistema_linux
