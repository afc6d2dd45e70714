#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

// Text transformations of the mail module. They work on bytes (Windows-1252),
// exactly as the settings hold them.

// Base64 on one line, no line breaks.
QByteArray EncodeBase64(const QByteArray& text);
// Skips bytes 0 to 20 and "="; any byte outside the alphabet counts as 0.
QByteArray DecodeBase64(const QByteArray& text);
// Every space-separated word holding a byte above 127 becomes an
// "=?iso-8859-1?Q?...?=" word; only those bytes are hex-escaped.
QByteArray EncodeHeaderText(const QByteArray& text);
// Inserts CR LF behind the last space before column 80.
QByteArray WrapMailLine(const QByteArray& line);
// "Sat, 05 Mar 2002 14:03:07 +0100": English names and the zone offset of
// the given time, as a Date: header needs them.
QByteArray FormatMailDate(const QDateTime& time);

// An attachment's content as Base64 lines of 72 characters, collected into
// batches of 32 lines joined by CR LF (the last line of a batch has none).
QList<QByteArray> AttachmentBatches(const QByteArray& content);
