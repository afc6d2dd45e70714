#include "core/mail/MailEncoding.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>

namespace {

constexpr qsizetype AttachmentLineLength = 72;
constexpr qsizetype AttachmentBatchLines = 32;
// Header lines and quoted-printable lines stay within this many characters.
constexpr qsizetype FoldColumn = 76;
// A body line longer than this goes out quoted-printable (RFC 5322 asks for 78).
constexpr qsizetype BodyLineMax = 78;
// The text of one encoded word, less "=?UTF-8?Q?" and "?=": short enough that
// the first one fits behind "Reply-To: " within the fold column.
constexpr qsizetype EncodedTextMax = 66 - 12;
// A plain word longer than this is encoded, so that its line can be folded.
constexpr qsizetype PlainWordMax = 66;

const QByteArray HexDigits = "0123456789ABCDEF";

QByteArray hexEscape(unsigned char code) {
    return QByteArray("=") + HexDigits[code >> 4] + HexDigits[code & 15];
}

// What an encoded word may carry as it is, also inside a display name.
bool qLiteral(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

// The whole text as UTF-8 encoded words, split only between characters.
QByteArray encodedWords(const QString& text) {
    QList<QByteArray> words;
    QByteArray word;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QByteArray piece;
        for (const char c : text.mid(i, length).toUtf8())
            piece += c == ' '      ? QByteArray("_")
                     : qLiteral(c) ? QByteArray(1, c)
                                   : hexEscape(static_cast<unsigned char>(c));
        i += length - 1;
        if (!word.isEmpty() && word.size() + piece.size() > EncodedTextMax) {
            words.append(word);
            word.clear();
        }
        word += piece;
    }
    if (!word.isEmpty() || words.isEmpty())
        words.append(word);
    QByteArray out;
    for (const QByteArray& w : std::as_const(words))
        out += (out.isEmpty() ? "" : " ") + QByteArray("=?UTF-8?Q?") + w + "?=";
    return out;
}

bool printableAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() > 126)
            return false;
    }
    return true;
}

// A word of an unstructured header that goes out as it is.
bool plainWord(const QString& word) {
    return !word.isEmpty() && word.size() <= PlainWordMax && printableAscii(word) &&
           !word.contains(u' ') && !word.contains(u"=?");
}

bool atomText(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           (u < 128 && QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(char(u)));
}

// A word of a display name that goes out as it is.
bool atomWord(const QString& word) {
    return plainWord(word) && std::all_of(word.begin(), word.end(), atomText);
}

// The words from the first to the last that cannot go as they are (keep is
// false for them) as one run of encoded words, spaces inside; the words
// around it as they are.
QByteArray encodeSpan(const QString& text, bool (*keep)(const QString&)) {
    const QStringList words = text.split(u' ');
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!keep(words[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return text.toLatin1();
    // An encoded word of a doubled blank alone would be empty: take a neighbour in.
    if (first == last && words[first].isEmpty()) {
        if (last + 1 < words.size())
            ++last;
        else
            --first;
    }
    QByteArray out = words.mid(0, first).join(u' ').toLatin1();
    if (first > 0)
        out += ' ';
    out += encodedWords(words.mid(first, last - first + 1).join(u' '));
    if (last + 1 < words.size())
        out += ' ' + words.mid(last + 1).join(u' ').toLatin1();
    return out;
}

// Blanks and control characters off both ends.
QString trimEntry(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= ' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= ' ')
        --end;
    return text.mid(begin, end - begin);
}

bool separator(QChar c) {
    return c == u',' || c == u';' || c == u'\r' || c == u'\n';
}

MailAddress parseEntry(const QString& entry) {
    bool quoted = false;
    qsizetype open = -1;
    for (qsizetype i = 0; i < entry.size() && open < 0; ++i) {
        if (entry.at(i) == u'\\' && quoted)
            ++i;
        else if (entry.at(i) == u'"')
            quoted = !quoted;
        else if (entry.at(i) == u'<' && !quoted)
            open = i;
    }
    if (open < 0)
        return {{}, entry};
    const qsizetype close = entry.indexOf(u'>', open);
    MailAddress mailbox{trimEntry(entry.left(open)),
                        trimEntry(entry.mid(open + 1, close < 0 ? -1 : close - open - 1))};
    QString& name = mailbox.name;
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        QString unquoted;
        for (qsizetype i = 1; i + 1 < name.size(); ++i) {
            if (name.at(i) == u'\\' && i + 2 < name.size())
                ++i;
            unquoted += name.at(i);
        }
        name = unquoted;
    }
    return mailbox;
}

} // namespace

QByteArray EncodeBase64(const QByteArray& text) {
    return text.toBase64();
}

QByteArray EncodeHeaderText(const QString& text) {
    if (text.isEmpty())
        return {};
    return encodeSpan(text, plainWord);
}

QByteArray EncodePhrase(const QString& name) {
    if (name.isEmpty())
        return {};
    if (!printableAscii(name)) {
        // A special (a comma, a quote) is safe only inside an encoded word:
        // then the name goes encoded as a whole.
        const bool special = std::any_of(name.begin(), name.end(), [](QChar c) {
            return c.unicode() < 128 && c != u' ' && !atomText(c);
        });
        return special ? encodedWords(name) : encodeSpan(name, atomWord);
    }
    const QStringList words = name.split(u' ');
    if (std::all_of(words.begin(), words.end(), atomWord))
        return name.toLatin1();
    QByteArray quoted = "\"";
    for (const QChar c : name) {
        if (c == u'"' || c == u'\\')
            quoted += '\\';
        quoted += char(c.unicode());
    }
    return quoted + '"';
}

QList<MailAddress> ParseAddressList(const QString& field) {
    // The parts between separators outside quotes and angle brackets.
    QStringList parts;
    bool quoted = false;
    bool angle = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= field.size(); ++i) {
        const QChar c = i < field.size() ? field.at(i) : QChar(u'\n');
        if (c == u'\r' || c == u'\n' || (separator(c) && !quoted && !angle)) {
            // The separator stays with its part, for a name that goes on behind it.
            parts.append(field.mid(start, i - start) + c);
            start = i + 1;
            quoted = angle = false;
        } else if (c == u'\\' && quoted) {
            ++i;
        } else if (c == u'"' && !angle) {
            quoted = !quoted;
        } else if (!quoted && (c == u'<' || c == u'>')) {
            angle = c == u'<';
        }
    }
    QList<MailAddress> list;
    QString pending;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = pending + parts[i];
        const QString text = trimEntry(part.left(part.size() - 1));
        const QString next = parts.value(i + 1);
        const bool nextHasName = trimEntry(next.left(next.indexOf(u'<'))).size() > 0;
        const QChar ending = part.back();
        if (!text.isEmpty() && !text.contains(u'@') && !text.contains(u'<') &&
            next.contains(u'<') && nextHasName && ending != u'\r' && ending != u'\n') {
            pending = part;
            continue;
        }
        pending.clear();
        if (text.isEmpty())
            continue;
        const MailAddress mailbox = parseEntry(text);
        if (!mailbox.address.isEmpty())
            list.append(mailbox);
    }
    return list;
}

QByteArray FormatMailbox(const MailAddress& mailbox) {
    if (mailbox.name.isEmpty())
        return mailbox.address.toUtf8();
    return EncodePhrase(mailbox.name) + " <" + mailbox.address.toUtf8() + '>';
}

QByteArray FormatAddressList(const QList<MailAddress>& list) {
    QByteArray out;
    for (const MailAddress& mailbox : list)
        out += (out.isEmpty() ? "" : ", ") + FormatMailbox(mailbox);
    return out;
}

QByteArray FoldHeader(const QByteArray& line) {
    QByteArray out;
    // A fold behind the header's colon would read as a leading blank.
    const qsizetype colon = line.indexOf(':');
    qsizetype lineStart = 0;
    qsizetype lastSpace = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        out += c;
        if (quoted) {
            if (c == '\\' && i + 1 < line.size())
                out += line[++i];
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ' ' && i > colon + 1) {
            lastSpace = out.size() - 1;
        }
        if (out.size() - lineStart > FoldColumn && lastSpace > lineStart) {
            out.insert(lastSpace, "\r\n");
            lineStart = lastSpace + 2;
            lastSpace = -1;
        }
    }
    return out;
}

BodyEncoding ChooseBodyEncoding(const QList<QByteArray>& lines, bool eightBitMime) {
    bool eightBit = false;
    for (const QByteArray& line : lines) {
        if (line.size() > BodyLineMax || line.contains('\0'))
            return BodyEncoding::QuotedPrintable;
        eightBit = eightBit || std::any_of(line.begin(), line.end(), [](char c) {
                       return static_cast<unsigned char>(c) >= 128;
                   });
    }
    if (!eightBit)
        return BodyEncoding::SevenBit;
    return eightBitMime ? BodyEncoding::EightBit : BodyEncoding::QuotedPrintable;
}

QByteArray TransferEncodingName(BodyEncoding encoding) {
    switch (encoding) {
    case BodyEncoding::EightBit:
        return "8bit";
    case BodyEncoding::QuotedPrintable:
        return "quoted-printable";
    case BodyEncoding::SevenBit:
        break;
    }
    return "7bit";
}

QByteArray EncodeQuotedPrintable(const QByteArray& line) {
    QByteArray out;
    qsizetype column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto code = static_cast<unsigned char>(line[i]);
        const bool blank = code == ' ' || code == '\t';
        // A blank at the end of a line may be stripped on the way.
        const bool literal =
            (code >= 33 && code <= 126 && code != '=') || (blank && i + 1 < line.size());
        const QByteArray piece = literal ? QByteArray(1, char(code)) : hexEscape(code);
        // One place stays free for the "=" of the soft break.
        if (column + piece.size() > FoldColumn - 1) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

bool IsFullyQualified(const QString& name) {
    bool valid = name.contains(u'.') && !name.startsWith(u'.') && !name.endsWith(u'.') &&
                 !name.contains(u"..") && !name.startsWith(u"localhost", Qt::CaseInsensitive) &&
                 QHostAddress(name).isNull();
    for (const QChar c : name)
        valid = valid && (c.isLetterOrNumber() || c == u'.' || c == u'-') && c.unicode() < 128;
    return valid;
}

QByteArray HeloName(const QString& fullyQualifiedName, const QHostAddress& localAddress) {
    if (IsFullyQualified(fullyQualifiedName))
        return fullyQualifiedName.toLatin1();
    bool isV4 = false;
    const quint32 v4 = localAddress.toIPv4Address(&isV4);
    if (isV4)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    if (localAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        QHostAddress bare = localAddress;
        bare.setScopeId({});
        return "[IPv6:" + bare.toString().toLatin1() + ']';
    }
    return "localhost";
}

QByteArray MakeMessageId(const QByteArray& domain) {
    return '<' + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.' +
           QByteArray::number(QRandomGenerator::system()->generate64(), 36) + '@' + domain + '>';
}

QByteArray FormatMailDate(const QDateTime& time) {
    // The C locale keeps day and month names English on every system.
    const QString stamp = QLocale::c().toString(time, u"ddd, dd MMM yyyy hh:mm:ss");
    const int offsetMinutes = time.offsetFromUtc() / 60;
    // The sign is split off first, because division and remainder would both carry it: -210
    // minutes become " -0330".
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return stamp.toLatin1() + (offsetMinutes < 0 ? " -" : " +") +
           QByteArray::number(magnitude / 60).rightJustified(2, '0') +
           QByteArray::number(magnitude % 60).rightJustified(2, '0');
}

QList<QByteArray> AttachmentBatches(const QByteArray& content) {
    // Encoded as a whole, so padding appears only at the very end. 2000 bytes give 2668
    // characters: one batch of 2304 and one of 364, which is five full lines and one of 4.
    const QByteArray encoded = EncodeBase64(content);
    QList<QByteArray> batches;
    const qsizetype batchChars = AttachmentLineLength * AttachmentBatchLines;
    for (qsizetype start = 0; start < encoded.size(); start += batchChars) {
        const QByteArray chunk = encoded.mid(start, batchChars);
        QByteArray batch;
        for (qsizetype at = 0; at < chunk.size(); at += AttachmentLineLength) {
            // Breaks go only between lines, so a batch ends without one and the sender has to
            // supply it. Empty content gives an empty list.
            if (at > 0)
                batch.append("\r\n");
            batch.append(chunk.mid(at, AttachmentLineLength));
        }
        batches.append(batch);
    }
    return batches;
}
