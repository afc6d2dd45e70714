/*
 * Converts mail content into the text forms used for sending: Base64, encoded header words,
 * wrapped lines, date stamps and attachment blocks. The functions keep no state between calls and
 * return new byte arrays; only AttachmentBatches builds on another one, EncodeBase64.
 */
#include "MailEncoding.h"

#include <QLocale>

namespace {

constexpr int WrapColumn = 80;
// A multiple of 4, so a line holds whole Base64 groups: 72 characters carry 54 bytes, and a batch
// of 32 lines carries 1728.
constexpr qsizetype AttachmentLineLength = 72;
constexpr qsizetype AttachmentBatchLines = 32;

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // A character outside the alphabet counts as zero bits, like 'A'.
    return 0;
}

} // namespace

QByteArray EncodeBase64(const QByteArray& text) {
    return text.toBase64();
}

QByteArray DecodeBase64(const QByteArray& text) {
    QByteArray out;
    quint16 accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // Skips line breaks, other control codes up to 20 and padding, so wrapped text can be
        // decoded directly.
        if (code <= 20 || c == '=')
            continue;
        accumulator = quint16((accumulator << 6) + base64Value(c));
        bits += 6;
        // At most 12 bits are pending here, so 16 are enough; older bits are shifted out or masked
        // off. For "TWFu" the first two characters give 19 * 64 + 22 = 1238, and 1238 >> 4 is 77,
        // 'M'. Fewer than 8 bits left at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.append(char((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

// Expects ISO-8859-1 bytes and encodes only words that contain a byte from 128 up. The word "Grün"
// becomes "=?iso-8859-1?Q?Gr=FCn?=", while plain words pass unchanged.
QByteArray EncodeHeaderText(const QByteArray& text) {
    static const QByteArray prefix = "=?iso-8859-1?Q?";
    QByteArray out;
    bool encoded = false;
    qsizetype wordStart = 0;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 128) {
            // The word's beginning is already in the output when its first such byte turns up, so
            // the prefix is inserted back at wordStart.
            if (!encoded)
                out.insert(wordStart, prefix);
            out.append('=');
            out.append(QByteArray::number(code, 16).toUpper().rightJustified(2, '0'));
            encoded = true;
        } else if (c == ' ') {
            if (encoded)
                out.append("?=");
            encoded = false;
            out.append(' ');
            wordStart = out.size();
        } else {
            out.append(c);
        }
    }
    if (encoded)
        out.append("?=");
    return out;
}

QByteArray WrapMailLine(const QByteArray& line) {
    QByteArray text = line;
    // Positions count from 1; 0 means no space seen yet.
    int column = 1;
    qsizetype lastSpace = 0;
    // The space behind which the previous break went: a line without a newer
    // space has no proper break point and stays long until the next space.
    qsizetype usedSpace = 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char c = text[i - 1];
        if (c == ' ')
            lastSpace = i;
        column = c == '\r' ? 1 : column + 1;
        if (column >= WrapColumn && lastSpace > usedSpace) {
            // As positions count from 1, this index lies just behind the space, which stays at the
            // line's end. With the last space at position 75, the break goes in once 79 characters
            // are read.
            text.insert(lastSpace, "\r\n");
            usedSpace = lastSpace;
            column = 1;
        }
    }
    return text;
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
