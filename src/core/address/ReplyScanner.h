#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The address source's page is complete once "/html>" or "/body>" (in any
// letter case) stands within its last 24 characters.
bool replyComplete(QStringView reply);

// The first text of the reply body that reads as an IPv4 address, written as
// "%d.%d.%d.%d"; nothing when there is none. Looks at no more than 99 999
// characters after the header and runs in time linear in them.
std::optional<QString> scanReplyAddress(QStringView reply);
