/*
 * Shifts the Windows-1252 bytes of a password down to store it and up to read it; both directions
 * must step through the same shifts.
 */
#include "core/settings/Scramble.h"

#include "core/platform/Win1252.h"

namespace {

// Every shift lies between 1 and 31; files written with other values cannot be
// read back, so these never change.
constexpr int ShiftStart = 11;
constexpr int ShiftStep = 5;
constexpr int ShiftBound = 30;
constexpr int ShiftRestart = 3;

int nextShift(int shift) {
    // The shifts run 11, 16, 21, 26, then 3, 8, 13, 18, 23, 28 and again from 3.
    shift += ShiftStep;
    return shift >= ShiftBound ? ShiftRestart : shift;
}

} // namespace

QString ScramblePassword(const QString& text) {
    QByteArray bytes = toWin1252(text);
    int shift = ShiftStart;
    for (char& c : bytes) {
        int code = static_cast<unsigned char>(c) - shift;
        // Wraps within 32 to 255: a blank (32) less 11 is 21 and becomes 245.
        if (code < 32)
            code = (code + 224) & 0xFF;
        c = static_cast<char>(code);
        shift = nextShift(shift);
    }
    return fromWin1252(bytes);
}

QString UnscramblePassword(const QString& text) {
    QByteArray bytes = toWin1252(text);
    int shift = ShiftStart;
    for (char& c : bytes) {
        int code = static_cast<unsigned char>(c) + shift;
        // Undoes the wrap: 245 plus 11 is 256 and becomes 32.
        if (code >= 256)
            code = (code + 32) & 0xFF;
        c = static_cast<char>(code);
        shift = nextShift(shift);
    }
    return fromWin1252(bytes);
}
