#include "Win1252.h"

#include <QStringDecoder>
#include <QStringEncoder>

QString fromWin1252(QByteArrayView bytes) {
    QStringDecoder decoder("windows-1252");
    return decoder.decode(bytes);
}

QByteArray toWin1252(QStringView text) {
    QStringEncoder encoder("windows-1252");
    return encoder.encode(text);
}
