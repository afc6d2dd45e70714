/*
 * Builds the German one-line texts that say how contact with a peer failed. peer() makes the
 * "host:port" that the other texts begin with, and peerText() reduces a server's own words to one
 * short line. hinted() and splitHint() join and part detail and hint at the same separator, so
 * both depend on HintSeparator.
 */
#include "core/platform/FailureDetail.h"

#include "core/platform/TlsTrust.h"

namespace {

// A reply is quoted up to this length; the rest is seldom more than noise.
constexpr qsizetype MaxQuoted = 200;

const QString HintSeparator = QStringLiteral(" – ");

} // namespace

namespace failuredetail {

QString peer(const QString& host, quint16 port) {
    // An IPv6 address needs brackets to set its colons apart from the port's: ::1 and 443 give
    // [::1]:443.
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
    // Whole seconds print without decimals, others with up to three significant digits and a
    // decimal comma: 3000 gives 3, 1500 gives 1,5.
    const QString seconds = limitMs % 1000 == 0
                                ? QString::number(limitMs / 1000)
                                : QString::number(limitMs / 1000.0, 'g', 3).replace(u'.', u',');
    return peer + QStringLiteral(": keine Antwort in %1 s").arg(seconds);
}

QString aborted(const QString& peer) {
    return peer + QStringLiteral(": Verbindung abgebrochen");
}

QString peerText(const QString& text) {
    QString line;
    for (const QChar ch : text) {
        if (ch == u'\r' || ch == u'\n')
            break;
        // Control characters go before the separator is looked for, as one in its middle would
        // hide it from the replacement below.
        if (ch.category() != QChar::Other_Control)
            line += ch;
    }
    // A peer's text never starts a hint.
    line = line.trimmed().replace(HintSeparator, QStringLiteral(" - "));
    // With the dots, a cut text is 204 characters long.
    if (line.size() > MaxQuoted)
        line = line.left(MaxQuoted) + QStringLiteral(" ...");
    return line;
}

QString reply(const QString& peer, const QString& text) {
    return peer + QStringLiteral(": Antwort des Servers: \"%1\"").arg(peerText(text));
}

QString certificateRefused(const QString& peer, QStringView problem) {
    const QString detail = peer + QStringLiteral(": Zertifikat abgelehnt");
    if (!problem.contains(unknownIssuerReason()))
        return detail;
    return hinted(detail, QStringLiteral("dem Aussteller über \"CA-Datei\" in den Einstellungen "
                                         "vertrauen (CAFile)?"));
}

QString tlsFailed(const QString& peer) {
    return peer + QStringLiteral(": TLS-Handshake gescheitert");
}

QString hinted(const QString& detail, const QString& hint) {
    // An empty detail stays empty, even when there is a hint.
    return hint.isEmpty() || detail.isEmpty() ? detail : detail + HintSeparator + hint;
}

Hinted splitHint(const QString& line) {
    const qsizetype at = line.indexOf(HintSeparator);
    if (at < 0)
        return {line, {}};
    return {line.left(at), line.mid(at + HintSeparator.size())};
}

} // namespace failuredetail
