#pragma once

#include "core/platform/DateTexts.h"
#include "core/platform/SafeFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Templates are filled as bytes: a line keeps every byte it had except the
// placeholders, whatever character set the file is in.

// Every occurrence of placeholder in line, scanning from the left, replaced by
// value; the inserted value is never searched again.
QByteArray ReplacePlaceholder(const QByteArray& line, const QByteArray& placeholder,
                              const QByteArray& value);

// How inserted text is encoded for a template: UTF-8 for a template that is
// UTF-8 (non-ASCII bytes that form valid UTF-8, or plain ASCII that declares
// charset or encoding UTF-8), else Windows-1252, the program's own character set.
enum class PageEncoding { Windows1252, Utf8 };
PageEncoding detectPageEncoding(const QList<QByteArray>& lines);

struct Substitution {
    QByteArray placeholder;
    QString value;
};

// Each substitution in turn applied to every line, values in the template's encoding.
QList<QByteArray> fillLines(QList<QByteArray> lines, const QList<Substitution>& substitutions);

// The values of the main page and of the additional documents, each in the
// order in which it is replaced. %IP% is the IPv4 address, %IP6% the IPv6
// one (ip6), empty where none is published.
QList<Substitution> mainPageValues(const QString& ip, const QString& date, const QString& time,
                                   const QString& ip6 = {});
QList<Substitution> additionalPageValues(const QString& ip, const QString& date,
                                         const QString& time, const QString& ip6 = {});
// "offline" for both addresses; the date without weekday and the time from now.
QList<Substitution> offlinePageValues(const QDateTime& now);

// The address families a page publishes.
struct PageFamilies {
    bool ipv4 = true;
    bool ipv6 = false;
};

// A line that holds %IP?% is kept only when the IPv4 address is published,
// one that holds %IP6?% only when the IPv6 one is; the marks themselves go.
QList<QByteArray> keepFamilyLines(const QList<QByteArray>& lines, PageFamilies families);

// The pages used when a template cannot be read. The last line holds a line
// break of its own.
QList<QByteArray> defaultPage();
QList<QByteArray> offlinePage();

// A template or result path as the user entered it; a relative one refers to
// baseDir, the folder of the settings file. Empty stays empty.
QString resolvePagePath(const QString& baseDir, const QString& path);

// Template file to result file, the lines of the families not published left
// out; false when the template cannot be read or the result cannot be written
// (the previous result then stays as it was, and writeError names it and the
// reason; a result that is a symbolic link is refused).
bool generateDocument(const QString& templatePath, const QString& resultPath,
                      const QList<Substitution>& substitutions, PageFamilies families = {},
                      safefile::FileError* writeError = nullptr);
