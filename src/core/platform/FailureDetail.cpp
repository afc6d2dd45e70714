#include "core/platform/FailureDetail.h"

namespace {

// A reply is quoted up to this length; the rest is seldom more than noise.
constexpr qsizetype MaxQuoted = 200;

} // namespace

namespace failuredetail {

QString peer(const QString& host, quint16 port) {
    const QString name = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
    return name + u':' + QString::number(port);
}

QString nameUnknown(const QString& peer) {
    return peer + QStringLiteral(": Name nicht auflösbar");
}

QString refused(const QString& peer) {
    return peer + QStringLiteral(": Verbindung abgelehnt");
}

QString noAnswer(const QString& peer, int limitMs) {
    const QString seconds = limitMs % 1000 == 0
                                ? QString::number(limitMs / 1000)
                                : QString::number(limitMs / 1000.0, 'g', 3).replace(u'.', u',');
    return peer + QStringLiteral(": keine Antwort in %1 s").arg(seconds);
}

QString aborted(const QString& peer) {
    return peer + QStringLiteral(": Verbindung abgebrochen");
}

QString reply(const QString& peer, const QString& text) {
    QString line;
    for (const QChar ch : text) {
        if (ch == u'\r' || ch == u'\n')
            break;
        if (ch.category() != QChar::Other_Control)
            line += ch;
    }
    line = line.trimmed();
    if (line.size() > MaxQuoted)
        line = line.left(MaxQuoted) + QStringLiteral(" ...");
    return peer + QStringLiteral(": Antwort des Servers: \"%1\"").arg(line);
}

QString certificateRefused(const QString& peer) {
    return peer + QStringLiteral(": Zertifikat abgelehnt");
}

QString tlsFailed(const QString& peer) {
    return peer + QStringLiteral(": TLS-Handshake gescheitert");
}

QString withHint(const QString& detail, const QString& hint) {
    return hint.isEmpty() || detail.isEmpty() ? detail : detail + QStringLiteral(" – ") + hint;
}

} // namespace failuredetail
