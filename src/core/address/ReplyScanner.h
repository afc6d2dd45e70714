#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The address source's page is complete once "/html>" or "/body>" (in any
// letter case) stands within its last 24 characters.
bool replyComplete(QStringView reply);

// The address scans read the reply after its header (all of it when it has
// none), and no more than this of it.
inline constexpr qsizetype ReplyScanLimit = 99999;
QStringView replyBody(QStringView reply);

// The first IPv4 address in the reply body, without leading zeros; nothing
// when there is none. An address is four numbers from 0 to 255 of one to three
// digits, joined by dots, that is neither preceded by a digit, a sign or a
// digit and a dot, nor followed by a digit or a dot and a digit; 0.0.0.0 is
// none. Looks at no more than 99 999 characters after the header, in one pass.
std::optional<QString> scanReplyAddress(QStringView reply);

// What the address source's reply collected so far calls for.
struct ReplyState {
    enum Kind {
        Partial,   // wait for more
        Page,      // scan the first `length` characters
        Status,    // an error status
        Redirect,  // follow `location`
        Truncated, // ended before its header or its Content-Length
        Malformed, // no readable status line
    } kind = Partial;
    int status = 0;
    qsizetype length = 0;
    QString location;
};

// The reply so far, an HTTP reply or a bare page; closed: the server has
// closed the connection, nothing more will come.
ReplyState examineReply(QStringView reply, bool closed);
