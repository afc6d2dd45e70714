#pragma once

#include <QString>

// The words of a detail line: what the peer ("host:port") did.
namespace failuredetail {
QString peer(const QString& host, quint16 port);
QString nameUnknown(const QString& peer);
QString refused(const QString& peer);
QString noAnswer(const QString& peer, int limitMs);
QString aborted(const QString& peer);
// A peer's text as a line may show it: its first line, without control
// characters or a hint's separator, cut to a readable length.
QString peerText(const QString& text);
// The server's reply as peerText has it, quoted.
QString reply(const QString& peer, const QString& text);
// The certificate was refused for problem (as certificateProblem words it);
// an unknown issuer gets the hint to trust it through the CA file.
QString certificateRefused(const QString& peer, QStringView problem = {});
QString tlsFailed(const QString& peer);

// A detail line with a hint of the likely fix at its end: "detail – hint";
// the detail alone without a hint.
// No quoted peer text holds the separator, so the first one starts the hint.
QString hinted(const QString& detail, const QString& hint);
struct Hinted {
    QString detail;
    QString hint; // empty when the line has none
};
Hinted splitHint(const QString& line);
} // namespace failuredetail
