#include "ReplyScanner.h"

#include <QList>

#include <array>

namespace {

constexpr qsizetype TailLength = 24;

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

ReplyState replyState(ReplyState::Kind kind, int status = 0, qsizetype length = 0,
                      const QString& location = {}) {
    ReplyState state;
    state.kind = kind;
    state.status = status;
    state.length = length;
    state.location = location;
    return state;
}

// The value of a header field, null when the header does not have it.
QString headerField(QStringView header, QStringView name) {
    for (QStringView line : header.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed().toString();
    }
    return {};
}

} // namespace

bool replyComplete(QStringView reply) {
    const QStringView tail = reply.size() > TailLength ? reply.last(TailLength) : reply;
    return containsAsciiNoCase(tail, u"/html>") || containsAsciiNoCase(tail, u"/body>");
}

QStringView replyBody(QStringView reply) {
    const qsizetype end = reply.indexOf(u"\n\r\n");
    return end < 0 ? reply : reply.sliced(end + 1);
}

std::optional<QString> scanReplyAddress(QStringView reply) {
    const QStringView text = replyBody(reply).left(ReplyScanLimit);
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

ReplyState examineReply(QStringView reply, bool closed) {
    const QStringView prefix = u"HTTP/";
    if (!reply.startsWith(prefix)) {
        if (reply.size() < prefix.size() && prefix.startsWith(reply) && !closed)
            return {};
        // Not an HTTP reply: the page as it stands, as far as the end test goes.
        if (replyComplete(reply) || (closed && !reply.isEmpty()))
            return replyState(ReplyState::Page, 0, reply.size());
        return replyState(closed ? ReplyState::Truncated : ReplyState::Partial);
    }

    qsizetype headerEnd = reply.indexOf(u"\r\n\r\n");
    qsizetype bodyStart = headerEnd + 4;
    const qsizetype bareEnd = reply.indexOf(u"\n\n");
    if (bareEnd >= 0 && (headerEnd < 0 || bareEnd < headerEnd)) {
        headerEnd = bareEnd;
        bodyStart = bareEnd + 2;
    }
    if (headerEnd < 0)
        return replyState(closed ? ReplyState::Truncated : ReplyState::Partial);

    const QStringView header = reply.left(headerEnd);
    const QStringView statusLine = header.left(header.indexOf(u'\n')).trimmed();
    const QList<QStringView> parts = statusLine.split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    const int status = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&ok) : 0;
    if (!ok || status < 100)
        return replyState(ReplyState::Malformed);

    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect) {
        const QString location = headerField(header, u"Location");
        if (!location.isEmpty())
            return replyState(ReplyState::Redirect, status, 0, location);
    }
    if (status < 200 || status >= 300)
        return replyState(ReplyState::Status, status);

    const QString lengthText = headerField(header, u"Content-Length");
    const qlonglong length = lengthText.toLongLong(&ok);
    const bool known = ok && length >= 0;
    const qsizetype body = reply.size() - bodyStart;
    if (known && body >= length)
        return replyState(ReplyState::Page, status, bodyStart + qsizetype(length));
    if (replyComplete(reply))
        return replyState(ReplyState::Page, status, reply.size());
    if (!closed)
        return {};
    if (known)
        return replyState(ReplyState::Truncated, status);
    return replyState(ReplyState::Page, status, reply.size());
}
