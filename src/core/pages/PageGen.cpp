/*
 * Fills page templates with addresses, date and time, and supplies built-in pages for the online
 * and offline case. generateDocument ties the steps together: read the template, drop the lines of
 * address families not in use, replace the placeholders, write the result. The work is done on
 * bytes, so a template keeps its encoding and the values are converted to match it.
 */
#include "core/pages/PageGen.h"

#include "core/platform/TextLines.h"
#include "core/platform/Win1252.h"

#include <algorithm>

#include <QDir>
#include <QRegularExpression>
#include <QStringDecoder>

QByteArray ReplacePlaceholder(const QByteArray& line, const QByteArray& placeholder,
                              const QByteArray& value) {
    // An empty placeholder would match at every position without moving from, and the loop would
    // never end.
    if (placeholder.isEmpty())
        return line;
    QByteArray result;
    qsizetype from = 0;
    for (qsizetype at = line.indexOf(placeholder); at >= 0; at = line.indexOf(placeholder, from)) {
        result += QByteArrayView(line).sliced(from, at - from);
        result += value;
        // The search goes on behind the placeholder in the original line, so a value that contains
        // the placeholder is not replaced again. In "a%IP%b" the match is at 1 and from becomes 5.
        from = at + placeholder.size();
    }
    // A match always moves from past 0, so 0 means there was none.
    if (from == 0)
        return line;
    result += QByteArrayView(line).sliced(from);
    return result;
}

PageEncoding detectPageEncoding(const QList<QByteArray>& lines) {
    const QByteArray data = joinLines(lines);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(data);
    // Text in Windows-1252 with umlauts is rarely valid UTF-8: a lone byte 0xDC before an ASCII
    // letter is already an error.
    if (utf8.hasError())
        return PageEncoding::Windows1252;
    const bool ascii =
        std::all_of(data.cbegin(), data.cend(), [](char c) { return uchar(c) < 128; });
    if (!ascii)
        return PageEncoding::Utf8;
    // Pure ASCII reads the same in both encodings, so the page's own declaration decides, such as
    // charset="utf-8" or encoding='UTF8'. It matters for the values filled in later.
    static const QRegularExpression declaration(
        QStringLiteral("(?:charset|encoding)\\s*=\\s*[\"']?\\s*utf-?8"),
        QRegularExpression::CaseInsensitiveOption);
    return declaration.match(text).hasMatch() ? PageEncoding::Utf8 : PageEncoding::Windows1252;
}

QList<QByteArray> fillLines(QList<QByteArray> lines, const QList<Substitution>& substitutions) {
    // Detected once, before any value is inserted, so the values cannot sway the result.
    const PageEncoding encoding = detectPageEncoding(lines);
    // Each substitution works on lines the earlier ones have already filled, so the order of the
    // list counts when a value contains a later placeholder.
    for (const Substitution& substitution : substitutions) {
        const QByteArray value = encoding == PageEncoding::Utf8 ? substitution.value.toUtf8()
                                                                : toWin1252(substitution.value);
        for (QByteArray& line : lines)
            line = ReplacePlaceholder(line, substitution.placeholder, value);
    }
    return lines;
}

// %IP6% comes last: a template without it is filled exactly as before.
QList<Substitution> mainPageValues(const QString& ip, const QString& date, const QString& time,
                                   const QString& ip6) {
    return {{"%IP%", ip}, {"%Date%", date}, {"%Time%", time}, {"%IP6%", ip6}};
}

QList<Substitution> additionalPageValues(const QString& ip, const QString& date,
                                         const QString& time, const QString& ip6) {
    return {{"%Date%", date}, {"%Time%", time}, {"%IP%", ip}, {"%IP6%", ip6}};
}

QList<Substitution> offlinePageValues(const QDateTime& now) {
    return {{"%IP%", QStringLiteral("offline")},
            {"%Date%", shortDateText(now)},
            {"%Time%", timeText(now)},
            {"%IP6%", QStringLiteral("offline")}};
}

QList<QByteArray> keepFamilyLines(const QList<QByteArray>& lines, PageFamilies families) {
    static const QByteArray mark4 = QByteArrayLiteral("%IP?%");
    static const QByteArray mark6 = QByteArrayLiteral("%IP6?%");
    QList<QByteArray> kept;
    kept.reserve(lines.size());
    for (const QByteArray& line : lines) {
        // A line with both marks stays only when both families are in use. Lines without marks
        // always stay.
        if ((!families.ipv4 && line.contains(mark4)) || (!families.ipv6 && line.contains(mark6)))
            continue;
        kept << ReplacePlaceholder(ReplacePlaceholder(line, mark4, {}), mark6, {});
    }
    return kept;
}

QList<QByteArray> defaultPage() {
    return {
        R"(<HTML><HEAD><META HTTP-EQUIV="expires" CONTENT="0"><TITLE>privater Server</TITLE></HEAD>)",
        R"(<BODY BGCOLOR="#FFFFFF"><DIV ALIGN="center"><H1>&Uuml;bergang zum privaten Server</H1><HR><BR>)",
        R"(%IP?%<H2><BR><a href="http://%IP%/">%IP%</a></H2>)",
        R"(%IP6?%<H2><BR><a href="http://[%IP6%]/">%IP6%</a></H2>)",
        "<SMALL>%Date%, %Time%</SMALL></DIV>\r\n</BODY></HTML>",
    };
}

QList<QByteArray> offlinePage() {
    return {
        R"(<HTML><HEAD><META HTTP-EQUIV="expires" CONTENT="0"><TITLE>privater Server</TITLE></HEAD>)",
        R"(<BODY BGCOLOR="#FFFFFF"><DIV ALIGN="center"><H1>&Uuml;bergang zum privaten Server</H1><HR><BR>)",
        "<H2><BR>zur Zeit offline!</H2>",
        "<SMALL>%Date%, %Time%</SMALL></DIV>\r\n</BODY></HTML>",
    };
}

QString resolvePagePath(const QString& baseDir, const QString& path) {
    // An empty path stays empty instead of turning into the base folder.
    if (path.isEmpty())
        return path;
    // filePath returns an absolute path unchanged, so only relative ones are placed under baseDir.
    return QDir(baseDir).filePath(path);
}

bool generateDocument(const QString& templatePath, const QString& resultPath,
                      const QList<Substitution>& substitutions, PageFamilies families,
                      safefile::FileError* writeError) {
    // If the template cannot be read, the result is false, nothing is written and writeError is
    // left alone.
    const std::optional<QList<QByteArray>> lines = readLines(templatePath);
    return lines &&
           writeLines(resultPath, fillLines(keepFamilyLines(*lines, families), substitutions),
                      writeError);
}
