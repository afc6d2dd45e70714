/*
 * Moves through an ordered list of sources in rounds: startRound picks the first, reportFailure
 * advances or closes the round, reportSuccess closes it. FCurrent indexes both FSources and
 * FStates; reports outside an open round change nothing.
 */
#include "core/address/SourceList.h"

#include <QRegularExpression>

SourceList::SourceList(const QString& field)
    : FField(field)
    , FSources(field.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    if (FSources.isEmpty())
        FSources.append(QString());
    FStates.resize(FSources.size());
}

bool SourceList::resting(qsizetype index, Clock::time_point now) const {
    return now < FStates[index].restUntil;
}

qsizetype SourceList::nextUsable(qsizetype from, Clock::time_point now) const {
    for (qsizetype i = from; i < FSources.size(); ++i) {
        if (FAllResting || !resting(i, now))
            return i;
    }
    return -1;
}

bool SourceList::startRound(Clock::time_point now) {
    // Cleared before the search, or a flag left from the last round would make nextUsable accept a
    // resting source.
    FAllResting = false;
    qsizetype first = nextUsable(0, now);
    if (first < 0) {
        FAllResting = true;
        first = 0;
    }
    FRoundOpen = true;
    const bool switched = first != FCurrent;
    FCurrent = first;
    return switched;
}

SourceList::Failure SourceList::reportFailure(Clock::time_point now) {
    Failure result;
    if (!FRoundOpen)
        return result;
    State& state = FStates[FCurrent];
    // A single source never rests: there is nothing to try instead.
    if (++state.failures >= FailuresBeforeRest && FSources.size() > 1) {
        state.restUntil = now + RestTime;
        result.rests = true;
    }
    const qsizetype next = nextUsable(FCurrent + 1, now);
    if (next < 0) {
        // FCurrent stays on the failed source: after 2 of 0 to 2 fails, a startRound that picks 0
        // returns true.
        FRoundOpen = false;
        return result;
    }
    FCurrent = next;
    result.switched = true;
    return result;
}

void SourceList::reportSuccess() {
    if (!FRoundOpen)
        return;
    // Clears restUntil too, so a success while all rest ends this source's rest early.
    FStates[FCurrent] = State();
    FRoundOpen = false;
}
