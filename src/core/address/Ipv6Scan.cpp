/*
 * Reads IPv6 addresses out of free text and writes them back in one fixed form. scanReplyAddress6
 * walks the reply body run by run; candidate strips labels and punctuation from a run and hands
 * the rest to parseIpv6, which splits it at "::" and lets groupsOf read the two sides. What parses
 * goes through formatIpv6, so different spellings of one address give the same text. No state is
 * kept between calls.
 */
#include "core/address/Ipv6Scan.h"

#include "core/address/ReplyScanner.h"

#include <QList>

#include <algorithm>

namespace {

// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"; longer runs need no parsing.
constexpr qsizetype MaxAddressLength = 45;

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

int hexValue(QChar c) {
    if (isDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool isAddressChar(QChar c) {
    return hexValue(c) >= 0 || c == u':' || c == u'.';
}

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

std::optional<quint16> hexGroup(QStringView piece) {
    if (piece.isEmpty() || piece.size() > 4)
        return std::nullopt;
    // Four hex digits at most, so the value always fits 16 bits.
    quint16 value = 0;
    for (QChar c : piece) {
        const int digit = hexValue(c);
        if (digit < 0)
            return std::nullopt;
        value = quint16(value * 16 + digit);
    }
    return value;
}

// Four numbers of one to three digits, 0 to 255, as the two low groups.
std::optional<std::array<quint16, 2>> ipv4Tail(QStringView piece) {
    const QList<QStringView> parts = piece.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> octets{};
    for (int k = 0; k < 4; ++k) {
        const QStringView part = parts[k];
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int value = 0;
        for (QChar c : part) {
            if (!isDigit(c))
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        octets[k] = value;
    }
    return std::array<quint16, 2>{quint16(octets[0] << 8 | octets[1]),
                                  quint16(octets[2] << 8 | octets[3])};
}

// The groups of one side of "::" (or of a whole address without one);
// ipv4Last: its last piece may be an IPv4 tail.
std::optional<QList<quint16>> groupsOf(QStringView side, bool ipv4Last) {
    // An empty side is valid and has no groups, like the one before the gap in "::1"; splitting it
    // would give one empty piece, which hexGroup refuses.
    QList<quint16> groups;
    if (side.isEmpty())
        return groups;
    const QList<QStringView> pieces = side.split(u':');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QStringView piece = pieces[i];
        if (ipv4Last && i == pieces.size() - 1 && piece.contains(u'.')) {
            const auto tail = ipv4Tail(piece);
            if (!tail)
                return std::nullopt;
            groups << (*tail)[0] << (*tail)[1];
        } else if (const auto group = hexGroup(piece)) {
            groups << *group;
        } else {
            return std::nullopt;
        }
    }
    return groups;
}

QString dotted(quint16 high, quint16 low) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(high >> 8)
        .arg(high & 0xff)
        .arg(low >> 8)
        .arg(low & 0xff);
}

// The address in the run text[begin, end), or nothing. The text may go on
// past the scanned part: the character after the run is looked at.
std::optional<QString> candidate(QStringView text, qsizetype begin, qsizetype end) {
    // In "IPv6:2001:db8::1" the run is "6:2001:db8::1", as 6 is a hex digit, with a "v" before it;
    // begin moves past the colon to "2001". If nothing is left after that colon, parseIpv6 refuses
    // the empty rest.
    const bool glued = begin > 0 && isWordChar(text[begin - 1]);
    if (glued || (text[begin] == u':' && (end - begin < 2 || text[begin + 1] != u':'))) {
        const qsizetype colon = text.sliced(begin, end - begin).indexOf(u':');
        if (colon < 0 || (begin + colon + 1 < end && text[begin + colon + 1] == u':'))
            return std::nullopt;
        begin += colon + 1;
    }
    qsizetype last = end;
    while (last > begin && text[last - 1] == u'.')
        --last;
    // "2001:db8::1:" loses its last colon, but "2001:db8::" keeps both, as they belong to the
    // address.
    if (last - begin >= 2 && text[last - 1] == u':' && text[last - 2] != u':')
        --last;
    // Only a run that was not trimmed touches the next character: "2001:db8::1x" is refused, while
    // in "2001:db8::1.x" the dot separates the two.
    if (last == end && end < text.size() && isWordChar(text[end]))
        return std::nullopt;
    if (last - begin > MaxAddressLength)
        return std::nullopt;
    const auto groups = parseIpv6(text.sliced(begin, last - begin));
    if (!groups || *groups == Ipv6Groups{})
        return std::nullopt;
    return formatIpv6(*groups);
}

} // namespace

std::optional<Ipv6Groups> parseIpv6(QStringView text) {
    if (!text.contains(u':'))
        return std::nullopt;
    const qsizetype gap = text.indexOf(u"::");
    // Searching from gap + 1 also catches ":::", where the second pair overlaps the first.
    if (gap >= 0 && text.indexOf(u"::", gap + 1) >= 0)
        return std::nullopt;
    const QStringView head = gap >= 0 ? text.left(gap) : text;
    const QStringView tail = gap >= 0 ? text.sliced(gap + 2) : QStringView();
    const auto front = groupsOf(head, gap < 0);
    const auto back = groupsOf(tail, true);
    if (!front || !back)
        return std::nullopt;
    // "2001:db8::1" gives 2 + 1 groups; copying them to the two ends of a zeroed array leaves the
    // five zero groups between them.
    const qsizetype given = front->size() + back->size();
    // "::" stands for at least one group.
    if (gap < 0 ? given != 8 : given > 7)
        return std::nullopt;
    Ipv6Groups groups{};
    std::copy(front->begin(), front->end(), groups.begin());
    std::copy(back->begin(), back->end(), groups.end() - back->size());
    return groups;
}

QString formatIpv6(const Ipv6Groups& groups) {
    if (std::all_of(groups.begin(), groups.begin() + 5, [](quint16 g) { return g == 0; }) &&
        groups[5] == 0xffff)
        return QStringLiteral("::ffff:") + dotted(groups[6], groups[7]);

    int runStart = -1;
    int runLength = 1; // a single zero group stays as it is
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // Strictly longer, so the first of equal runs stays: 2001:db8:0:0:1:0:0:1 has two runs of
        // two and becomes 2001:db8::1:0:0:1.
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }

    QString text;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            text += u"::";
            i += runLength - 1;
            continue;
        }
        // The "::" already separates the group after it, so no third colon is added.
        if (!text.isEmpty() && !text.endsWith(u':'))
            text += u':';
        text += QString::number(groups[i], 16);
    }
    return text;
}

std::optional<QString> scanReplyAddress6(QStringView reply) {
    // The uncut body is kept beside text so that the character behind the limit can still be
    // looked at, here and in candidate.
    const QStringView rest = replyBody(reply);
    const QStringView text = rest.left(ReplyScanLimit);
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (!isAddressChar(text[pos])) {
            ++pos;
            continue;
        }
        const qsizetype begin = pos;
        while (pos < text.size() && isAddressChar(text[pos]))
            ++pos;
        // A run that goes on past the limit is cut, not ended.
        if (pos == text.size() && rest.size() > text.size() && isAddressChar(rest[pos]))
            return std::nullopt;
        // pos already stands behind the run, so a failed candidate is never tried again from its
        // middle.
        if (const auto found = candidate(rest, begin, pos))
            return found;
    }
    return std::nullopt;
}
