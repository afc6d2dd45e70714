#pragma once

#include <QString>
#include <QStringList>

// Starting with the desktop session: an entry netlark.desktop in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
// The entry itself is the state; there is no setting for it.
namespace Autostart {

QString entryFile();

// The entry's Exec value: the program, and "--config FILE" when a settings
// file is given, each quoted as desktop entries want it.
QString execValue(const QString& program, const QString& settingsFile);
// The arguments of an Exec value, quoting and escapes undone.
QStringList execArguments(const QString& value);

// Whether the entry exists, is not switched off and starts this program.
bool isEnabled(const QString& program);
// Writes the entry; false when it cannot be written.
bool enable(const QString& program, const QString& settingsFile);
// Removes the entry; false when it is still there.
bool disable();

} // namespace Autostart
