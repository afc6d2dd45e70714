// The address source's reply as the address step reads it: examined as it
// grows, then the page it settles on scanned for the address.
#include "core/address/Ipv6Scan.h"
#include "core/address/ReplyScanner.h"
#include "core/platform/Win1252.h"

#include <QHostAddress>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void scanPage(const QString& reply, const ReplyState& state) {
    check(state.length >= 0 && state.length <= reply.size());
    const QStringView page = QStringView(reply).left(state.length);
    if (const std::optional<QString> address6 = scanReplyAddress6(page)) {
        // In its one text form: read again it is the same, and Qt reads it alike.
        const std::optional<Ipv6Groups> groups = parseIpv6(*address6);
        check(groups && formatIpv6(*groups) == *address6);
        const QHostAddress parsed(*address6);
        check(parsed.protocol() == QAbstractSocket::IPv6Protocol);
        const Q_IPV6ADDR bytes = parsed.toIPv6Address();
        for (int i = 0; i < 8; ++i)
            check((*groups)[i] == (bytes[2 * i] << 8 | bytes[2 * i + 1]));
    }
    const std::optional<QString> address = scanReplyAddress(page);
    if (!address)
        return;
    const QHostAddress parsed(*address);
    check(parsed.protocol() == QAbstractSocket::IPv4Protocol);
    // Printed without leading zeros, so it reads back as itself.
    check(parsed.toString() == *address);
    check(parsed.toIPv4Address() != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString reply =
        fromWin1252(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    // As the socket delivers it: a few growing parts, each examined while the
    // connection is open, the last one also as closed.
    const qsizetype step = std::max<qsizetype>(1, reply.size() / 4);
    for (qsizetype end = step; end < reply.size(); end += step) {
        const QStringView part = QStringView(reply).left(end);
        const ReplyState state = examineReply(part, false);
        if (state.kind == ReplyState::Page)
            scanPage(part.toString(), state);
    }
    for (const bool closed : {false, true}) {
        const ReplyState state = examineReply(reply, closed);
        if (state.kind == ReplyState::Page)
            scanPage(reply, state);
        if (state.kind == ReplyState::Redirect)
            check(!state.location.isEmpty());
    }
    replyComplete(reply);
    return 0;
}
