/*
 * Turns a typed check interval into ticks and ticks into the field's text, which is formatted from
 * the ticks so that both agree.
 */
#include "core/settings/Interval.h"

#include "core/platform/IntText.h"

QString FormatInterval(qint32 ticks) {
    return QStringLiteral("%1:%2").arg(ticks / 6, 3).arg(ticks % 6) + u'0';
}

NormalisedInterval NormaliseInterval(const QString& typed) {
    constexpr qint32 DefaultMinutes = 10;
    const qsizetype colon = typed.indexOf(u':');
    const QString minutesPart = colon < 0 ? typed : typed.left(colon);
    const QString secondsPart = colon < 0 ? QStringLiteral("00") : typed.mid(colon + 1, 2);

    // The bound leaves room for the minute that rounding may add.
    qint64 minutes = parseInt32(minutesPart).value_or(DefaultMinutes);
    // A negative interval would never expire; one that overflows the ticks neither.
    if (minutes < 0 || minutes > (std::numeric_limits<qint32>::max() - 6) / 6)
        minutes = DefaultMinutes;
    const qint32 seconds = parseInt32(secondsPart).value_or(0);

    qint32 tens;
    // Halves round up: "2:44" gives 16 ticks, "2:45" gives 17, and "2:55" carries into the minute
    // and gives 18.
    if (seconds >= 55) {
        ++minutes;
        tens = 0;
    } else {
        tens = (seconds + 5) / 10;
    }
    if (minutes == 0 && tens == 0)
        tens = 1;
    const qint32 ticks = static_cast<qint32>(minutes * 6 + tens);
    return {FormatInterval(ticks), ticks};
}
