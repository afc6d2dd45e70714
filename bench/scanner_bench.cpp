// The reply scanner over hostile and realistic replies, each beside plain
// passes over the same text measured in the same run: counting its dots, and
// memchr over its bytes for one that is not there (the ratio is against that).
#include "core/address/ReplyScanner.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

QString reply(const QString& body) {
    return QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") + body +
           QStringLiteral("</body></html>\n");
}

// A body of whole pieces, as close to the scan limit of 99 999 characters as
// they come.
QString repeated(const QString& piece) {
    return piece.repeated(99999 / piece.size());
}

// An ordinary page: markup, styles, version strings, host names and numbers
// with dots, and the address near its end.
QString realisticPage() {
    QString body = QStringLiteral("<html><head><title>Ihre IP-Adresse</title>"
                                  "<style>p { margin: 0.5em; line-height: 1.25; }</style>"
                                  "</head><body>");
    for (int i = 0; body.size() < 90000; ++i)
        body += QStringLiteral("<p class=\"row\">Eintrag %1: Version 2.4.%2, www.example.org, "
                               "Preis 12.50 EUR, Datei v1.%3.tar.gz</p>\n")
                    .arg(i)
                    .arg(i % 60)
                    .arg(i % 9);
    body += QStringLiteral("<p>Ihre Adresse: <b>84.130.12.7</b></p>");
    return body;
}

// Nanoseconds per call: the best of many short batches within about 200 ms,
// so that other work on the machine counts as little as possible.
double timePerCall(const std::function<void()>& call) {
    call();
    double best = 0;
    QElapsedTimer total;
    total.start();
    while (total.nsecsElapsed() < 200'000'000) {
        QElapsedTimer batch;
        batch.start();
        for (int i = 0; i < 20; ++i)
            call();
        const double perCall = double(batch.nsecsElapsed()) / 20.0;
        if (best == 0 || perCall < best)
            best = perCall;
    }
    return best;
}

qsizetype countDots(const QString& text) {
    qsizetype dots = 0;
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (data[i] == u'.')
            ++dots;
    }
    return dots;
}

// A byte that no text of these cases holds, so memchr reads every byte.
constexpr int AbsentByte = 0x01;

void runCase(const char* name, const QString& text) {
    std::optional<QString> found;
    volatile qsizetype dots = 0;
    const void* volatile hit = nullptr;
    const double scan = timePerCall([&] { found = scanReplyAddress(text); });
    const double pass = timePerCall([&] { dots = countDots(text); });
    const double bytes = timePerCall([&] {
        hit = std::memchr(text.constData(), AbsentByte, size_t(text.size()) * sizeof(QChar));
    });
    std::printf("scanner %-16s chars=%lld dots=%lld found=%s scan_us=%.1f dots_us=%.1f "
                "memchr_us=%.1f ratio_dots=%.2f ratio=%.2f\n",
                name, static_cast<long long>(text.size()), static_cast<long long>(dots),
                found ? qPrintable(*found) : "none", scan / 1000.0, pass / 1000.0, bytes / 1000.0,
                scan / pass, scan / bytes);
}

} // namespace

int main() {
    runCase("hostile-999", reply(repeated(QStringLiteral("999."))));
    runCase("hostile-dots", reply(repeated(QStringLiteral("."))));
    runCase("hostile-1.2.3..", reply(repeated(QStringLiteral("1.2.3.."))));
    runCase("hostile-1.2.3x", reply(repeated(QStringLiteral("1.2.3x"))));
    runCase("hostile-1.", reply(repeated(QStringLiteral("1.")) + QStringLiteral("x")));
    runCase("realistic", reply(realisticPage()));
    return 0;
}
