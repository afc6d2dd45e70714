/*
 * Reads single lines from standard input and writes text straight to standard output. A hidden
 * read saves the terminal's settings in a file-level variable, routes the ending signals to a
 * handler and turns echo off; the normal end of the read and the handler both restore from that
 * variable. Because this state belongs to the process, one hidden read may run at a time.
 */
#include "service/Terminal.h"

#include <QByteArray>

#include <iterator>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace terminal {

namespace {

// The terminal's settings before echo went off, for the signal handler.
struct termios saved {};
volatile sig_atomic_t echoOff = 0;
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
using Handler = void (*)(int);
Handler previous[std::size(EndingSignals)] = {};

// Raising the signal again under its default action lets the parent process see a death by that
// signal.
extern "C" void restoreAndDie(int sig) {
    if (echoOff)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

bool isTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

void write(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

std::optional<QString> readLine(bool hidden) {
    hidden = hidden && isTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hidden) {
        for (std::size_t i = 0; i < std::size(EndingSignals); ++i)
            previous[i] = std::signal(EndingSignals[i], restoreAndDie);
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHONL the newline typed at the end still shows, so the next output starts on a
        // fresh line.
        quiet.c_lflag |= ECHONL;
        // TCSANOW: answers typed ahead stay.
        echoOff = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    // Byte by byte: whatever follows the line stays for the next reader.
    QByteArray line;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Input that ends without a newline still counts: "abc" is returned as a line, and
            // nullopt is left for an end with nothing read.
            ended = line.isEmpty();
            break;
        }
        if (c == '\n')
            break;
        line.append(c);
    }
    if (hidden) {
        if (echoOff)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        echoOff = 0;
        for (std::size_t i = 0; i < std::size(EndingSignals); ++i)
            std::signal(EndingSignals[i], previous[i]);
    }
    if (ended)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

} // namespace terminal
