#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

// The address sources of the source field, blank-separated, tried in order.
//
// A round is one address check: it starts with the first source that does not
// rest and, after each failure, goes on with the next one that does not rest,
// until one succeeds or none is left. Each source is tried at most once per
// round. A source's failures in a row are the rounds in which it was tried and
// failed, without a success in between; rounds in which it was not tried
// (an earlier source succeeded, or it rested) neither count nor break the row.
// On its third failure in a row a source rests for an hour. Resting ends no
// row: a source that fails again on its first try after the hour rests at
// once, for another hour. While every source rests, none is skipped, so a
// round always tries something. A single source never rests: it is always the
// one tried, as before there were several.
//
// The clock is the caller's: every call that needs the time is given it.
class SourceList {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int FailuresBeforeRest = 3;
    static constexpr std::chrono::hours RestTime{1};

    explicit SourceList(const QString& field);

    // The field the sources were read from.
    const QString& field() const { return FField; }
    // The sources in order; one empty source for an empty field, so that it
    // fails as an empty field always has.
    const QStringList& sources() const { return FSources; }
    QString current() const { return FSources[FCurrent]; }
    bool resting(qsizetype index, Clock::time_point now) const;

    // Begins a round with the first source that does not rest; true when
    // that is another source than current() was.
    bool startRound(Clock::time_point now);
    struct Failure {
        bool switched = false; // current() is the next source, to be tried now
        bool rests = false;    // the source that failed rests from now on
    };
    // The current source failed. Without a switch the round has failed.
    Failure reportFailure(Clock::time_point now);
    // The current source gave an address; the round is over.
    void reportSuccess();

private:
    struct State {
        int failures = 0; // rounds in a row
        Clock::time_point restUntil = Clock::time_point::min();
    };
    qsizetype nextUsable(qsizetype from, Clock::time_point now) const;

    QString FField;
    QStringList FSources;
    QList<State> FStates;
    qsizetype FCurrent = 0;
    bool FRoundOpen = true;
    bool FAllResting = false; // this round skips none
};
