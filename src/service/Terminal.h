#pragma once

#include <QString>
#include <optional>

// Standard input and output as netlarkd's set-up modes use them.
namespace terminal {

// Standard input is a terminal.
bool isTerminal();
// Writes text to standard output at once.
void write(const QString& text);
// One line from standard input, without its line end; nullopt at its end.
// hidden: the terminal does not echo it (restored also when a signal ends
// the program meanwhile).
std::optional<QString> readLine(bool hidden = false);

} // namespace terminal
