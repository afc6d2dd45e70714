#pragma once

#include <QStringView>
#include <optional>

// The program's one rule for reading an integer from text: optional leading
// blanks, then an optional sign and decimal digits, or "$" and hex digits,
// nothing after them, and the value must fit in 32 signed bits.
// Inline: the address scanner calls it for every candidate it tries.
inline std::optional<qint32> parseInt32(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i == text.size())
        return std::nullopt;

    bool hex = false;
    bool negative = false;
    if (text[i] == u'$') {
        hex = true;
        ++i;
    } else if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;

    const qint64 limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        if (value > limit)
            return std::nullopt;
    }
    if (hex)
        return static_cast<qint32>(static_cast<quint32>(value));
    return static_cast<qint32>(negative ? -value : value);
}
