#pragma once

#include <QString>

// The check interval counts ticks of 10 seconds; the interval field shows it as
// minutes and tens of seconds, "%3d:%d0".
QString FormatInterval(qint32 ticks);

struct NormalisedInterval {
    QString text;
    qint32 ticks;
};

// Reads "minutes[:seconds]" as typed: seconds round to the nearest ten, the
// shortest interval is 10 seconds, and a minutes part that is not a number,
// negative, or too large for the tick count means 10 minutes.
NormalisedInterval NormaliseInterval(const QString& typed);
