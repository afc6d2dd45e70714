#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

// An IPv6 address as its eight 16-bit groups, most significant first.
using Ipv6Groups = std::array<quint16, 8>;

// The address that the whole text spells, without brackets or zone: eight
// groups of one to four hex digits joined by colons, one "::" standing for one
// or more zero groups, the last two groups optionally as a dotted IPv4 tail.
std::optional<Ipv6Groups> parseIpv6(QStringView text);

// The address in the text form of RFC 5952: lower case, no leading zeros, the
// longest run of two or more zero groups as "::" (the leftmost on a tie); an
// IPv4-mapped address (::ffff:0:0/96) with its IPv4 tail in dotted form.
QString formatIpv6(const Ipv6Groups& groups);

// The first IPv6 address in the reply body, in the form of formatIpv6; nothing
// when there is none. Where the scan starts and how far it looks are those of
// scanReplyAddress. A candidate is a run of hex digits, colons and dots:
// - a run glued to a word on its left ("IPv6:2001:db8::1"), or starting with
//   a single colon, begins after its first colon; that colon must be single;
// - dots at its end, then a single colon at its end, are punctuation;
// - it must not be glued to a letter, digit or '_' on its right; a '%' after
//   it starts a zone index ("fe80::1%eth0"), which is accepted and dropped:
//   it names an interface of the machine that wrote the text and means
//   nothing to anyone else (a global address never has one);
// - the rest must be a whole address as parseIpv6 reads it and not "::".
// A run that fails is skipped as a whole ("1::2::3" gives no "2::3"), and so
// is an address cut off by the scan limit. Brackets ("[2001:db8::1]:80")
// simply end a run. One pass, linear in the text.
std::optional<QString> scanReplyAddress6(QStringView reply);
