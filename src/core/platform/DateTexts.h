#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The program's date and time texts. The window and the pages speak German, so
// their dates do too, whatever locale the system runs under.
inline const QLocale& germanLocale() {
    static const QLocale german(QLocale::German, QLocale::Germany);
    return german;
}
// "22.12.26 (Dienstag)": the date field and the pages' %Date%.
inline QString longDateText(const QDate& day) {
    return germanLocale().toString(day, QStringLiteral("dd.MM.yy (dddd)"));
}
// "22.12.26": the start message and the offline page.
inline QString shortDateText(const QDateTime& moment) {
    return germanLocale().toString(moment, QStringLiteral("dd.MM.yy"));
}
// "14:05": the time field and %Time%.
inline QString timeText(const QDateTime& moment) {
    return germanLocale().toString(moment, QStringLiteral("hh:mm"));
}
