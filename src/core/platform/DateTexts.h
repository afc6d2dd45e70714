#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The program's date and time texts, with the user's day names.
// "22.12.26 (Dienstag)": the date field and the pages' %Date%.
inline QString longDateText(const QDate& day) {
    return QLocale::system().toString(day, QStringLiteral("dd.MM.yy (dddd)"));
}
// "22.12.26": the start message and the offline page.
inline QString shortDateText(const QDateTime& moment) {
    return QLocale::system().toString(moment, QStringLiteral("dd.MM.yy"));
}
// "14:05": the time field and %Time%.
inline QString timeText(const QDateTime& moment) {
    return QLocale::system().toString(moment, QStringLiteral("hh:mm"));
}
