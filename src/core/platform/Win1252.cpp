#include "core/platform/Win1252.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {

// 0x80 to 0x9F; the five bytes Windows-1252 leaves free stay the C1 controls
// of the same value, so every byte survives a round trip.
constexpr char16_t High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

// A table, not a codec: every reply and line passes here, and opening the
// converter each time costs more than the conversion.
QString fromWin1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = b >= 0x80 && b < 0xa0 ? High[b - 0x80] : char16_t(b);
    }
    return text;
}

QByteArray toWin1252(QStringView text) {
    // ASCII is itself; other text keeps the codec's own substitutions.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLatin1();
    QStringEncoder encoder("windows-1252");
    return encoder.encode(text);
}

QString fromPeerText(QByteArrayView bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? fromWin1252(bytes) : text;
}
