// A plain X11 message box: a caption, lines of text, a warning sign and an OK button.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvo::caixa_x11 {

// The lines as shown: split at line feeds, each cut into pieces of at most `largura`
// characters (UTF-8 aware); an empty text gives one empty line.
std::vector<std::u32string> linhas(std::string_view texto, std::size_t largura = 80);

// Shows the box on $DISPLAY and returns when it is closed (OK, Enter, Escape, or the
// window manager's close). Without a display it returns at once.
void mostrar(std::string_view titulo, std::string_view texto);

}  // namespace zarvo::caixa_x11
