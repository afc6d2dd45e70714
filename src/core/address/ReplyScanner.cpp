#include "ReplyScanner.h"

#include <array>

namespace {

constexpr qsizetype TailLength = 24;
constexpr qsizetype ScanLimit = 99999;

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool containsAsciiNoCase(QStringView text, QStringView needle) {
    for (qsizetype i = 0; i + needle.size() <= text.size(); ++i) {
        qsizetype j = 0;
        while (j < needle.size() && asciiLower(text[i + j].unicode()) == needle[j].unicode())
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

// The number of one to three digits at pos, 0 to 255; pos moves past it.
// Nothing when there is none, it is longer, or it is too large.
std::optional<int> octetAt(QStringView text, qsizetype& pos) {
    int value = 0;
    qsizetype digits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        if (++digits > 3)
            return std::nullopt;
        value = value * 10 + (text[pos].unicode() - u'0');
        ++pos;
    }
    if (digits == 0 || value > 255)
        return std::nullopt;
    return value;
}

// The address that starts at a digit, with its four numbers; nothing when the
// text there is no address.
std::optional<std::array<int, 4>> addressAt(QStringView text, qsizetype pos) {
    std::array<int, 4> octets{};
    for (int k = 0; k < 4; ++k) {
        const std::optional<int> octet = octetAt(text, pos);
        if (!octet)
            return std::nullopt;
        octets[k] = *octet;
        if (k < 3) {
            if (pos >= text.size() || text[pos] != u'.')
                return std::nullopt;
            ++pos;
        }
    }
    // Not followed by a dot and a digit: then it was part of something longer.
    if (pos + 1 < text.size() && text[pos] == u'.' && isDigit(text[pos + 1]))
        return std::nullopt;
    return octets;
}

// Where an address may begin: a digit after no digit, no sign and no digit
// followed by a dot.
bool mayBegin(QStringView text, qsizetype pos) {
    if (!isDigit(text[pos]))
        return false;
    if (pos == 0)
        return true;
    const QChar before = text[pos - 1];
    if (isDigit(before) || before == u'-' || before == u'+')
        return false;
    return !(before == u'.' && pos >= 2 && isDigit(text[pos - 2]));
}

} // namespace

bool replyComplete(QStringView reply) {
    const QStringView tail = reply.size() > TailLength ? reply.last(TailLength) : reply;
    return containsAsciiNoCase(tail, u"/html>") || containsAsciiNoCase(tail, u"/body>");
}

std::optional<QString> scanReplyAddress(QStringView reply) {
    qsizetype start = reply.indexOf(u"\n\r\n");
    start = start < 0 ? 0 : start + 1;
    const QStringView text = reply.sliced(start, std::min(reply.size() - start, ScanLimit));
    // Every candidate looks at no more than fifteen characters, so the scan
    // stays linear in the text.
    for (qsizetype pos = 0; pos < text.size(); ++pos) {
        if (!mayBegin(text, pos))
            continue;
        const auto octets = addressAt(text, pos);
        if (octets && *octets != std::array<int, 4>{})
            return QStringLiteral("%1.%2.%3.%4")
                .arg((*octets)[0])
                .arg((*octets)[1])
                .arg((*octets)[2])
                .arg((*octets)[3]);
    }
    return std::nullopt;
}
