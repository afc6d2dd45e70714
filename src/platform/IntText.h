#pragma once

#include <QStringView>
#include <optional>

// The program's one rule for reading an integer from text: optional leading
// blanks, then an optional sign and decimal digits, or "$" and hex digits,
// nothing after them, and the value must fit in 32 signed bits.
std::optional<qint32> parseInt32(QStringView text);
