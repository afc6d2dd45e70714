#include "ReplyScanner.h"

#include "IntText.h"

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

// First '.' at or after a position. The scan asks with positions that never go
// back, so the answer of the previous call usually stands and every character
// is looked at once.
class DotFinder {
public:
    explicit DotFinder(QStringView text)
        : m_text(text) {}

    // The end of the text when there is no further dot.
    qsizetype from(qsizetype pos) {
        if (pos < m_searchedFrom || pos > m_dot) {
            m_searchedFrom = pos;
            m_dot = pos;
            while (m_dot < m_text.size() && m_text[m_dot] != u'.')
                ++m_dot;
        }
        return m_dot;
    }

private:
    QStringView m_text;
    qsizetype m_searchedFrom = 0;
    qsizetype m_dot = -1;
};

} // namespace

bool replyComplete(QStringView reply) {
    const QStringView tail = reply.size() > TailLength ? reply.last(TailLength) : reply;
    return containsAsciiNoCase(tail, u"/html>") || containsAsciiNoCase(tail, u"/body>");
}

std::optional<QString> scanReplyAddress(QStringView reply) {
    // The text to scan, S, is text[s, end): dropping characters moves s.
    qsizetype start = reply.indexOf(u"\n\r\n");
    start = start < 0 ? 0 : start + 1;
    const QStringView text = reply.sliced(start, std::min(reply.size() - start, ScanLimit));
    const qsizetype end = text.size();
    DotFinder dots(text);

    qint32 o1 = 256, o2 = 256, o3 = 256, o4 = 256;
    bool found = false;
    qsizetype s = 0;
    do {
        // Keep at most three characters in front of the first dot.
        qsizetype p = dots.from(s);
        if (p == end)
            s = std::max(s, end - 1);
        else
            s = std::max(s, p - 3);

        p = dots.from(s);
        if (p == end || p == s) {
            ++s;
            continue;
        }
        if (!isDigit(text[p - 1]) || p + 1 == end || !isDigit(text[p + 1])) {
            s = p + 1;
            continue;
        }
        for (qsizetype b = s; b < p; ++b) {
            if (text[b] == u' ') {
                s = b + 1;
                break;
            }
        }

        // The candidate: three numbers ended by dots, then the fourth.
        std::optional<qint32> value = parseInt32(text.sliced(s, p - s));
        if (!value) {
            ++s;
            continue;
        }
        o1 = *value;
        s = p + 1;

        bool complete = true;
        for (qint32* part : {&o2, &o3}) {
            const qsizetype q = dots.from(s);
            if (q == end || q == s) {
                complete = false;
                break;
            }
            value = parseInt32(text.sliced(s, q - s));
            if (!value) {
                complete = false;
                break;
            }
            *part = *value;
            s = q + 1;
        }
        if (!complete) {
            ++s;
            continue;
        }

        // The longest of the first one, two or three characters that converts;
        // trying the longest first gives the same value with fewer tries.
        for (qsizetype n = 3; n >= 1; --n) {
            value = parseInt32(text.sliced(s, std::min(n, end - s)));
            if (value) {
                o4 = *value;
                break;
            }
        }
        found = o4 < 256;
    } while (!found && end - s >= 3);

    if (!found)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg(o1).arg(o2).arg(o3).arg(o4);
}
