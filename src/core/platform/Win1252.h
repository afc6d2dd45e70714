#pragma once

#include <QByteArray>
#include <QString>

// Every file and wire boundary speaks Windows-1252; inside, text is QString.
// The conversion is lossless for all 256 byte values.
QString fromWin1252(QByteArrayView bytes);
QByteArray toWin1252(QStringView text);
// Text a server sent: UTF-8 where the bytes are valid UTF-8, else Windows-1252.
QString fromPeerText(QByteArrayView bytes);
