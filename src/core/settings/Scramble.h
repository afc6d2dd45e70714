#pragma once

#include <QString>

// Passwords in the settings file are shifted character by character by a
// running amount, so they are not readable at a glance. Both keep the length;
// codes 32 to 255 round-trip.
QString ScramblePassword(const QString& text);
QString UnscramblePassword(const QString& text);
