#pragma once

#include <QString>

// The words of a detail line: what the peer ("host:port") did.
namespace failuredetail {
QString peer(const QString& host, quint16 port);
QString nameUnknown(const QString& peer);
QString refused(const QString& peer);
QString noAnswer(const QString& peer, int limitMs);
QString aborted(const QString& peer);
// The first line of the server's reply, quoted, without control characters
// and cut to a readable length.
QString reply(const QString& peer, const QString& text);
QString certificateRefused(const QString& peer);
QString tlsFailed(const QString& peer);
// The detail with the likely fix behind it, when there is one.
QString withHint(const QString& detail, const QString& hint);
} // namespace failuredetail
