#pragma once

#include <QStringView>
#include <optional>

// What kind of IPv4 address a source reported. Anything but Public means the
// line most likely shares its IPv4 address (carrier-grade NAT, DS-Lite) or the
// source saw the caller from inside a network: not reachable from outside.
enum class Ipv4Kind {
    Public,
    Private,   // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16
    Shared,    // 100.64.0.0/10, carrier-grade NAT
    Loopback,  // 127.0.0.0/8
    LinkLocal, // 169.254.0.0/16
};

Ipv4Kind ipv4Kind(quint32 address);
// The kind of a dotted-decimal address (four numbers 0 to 255, leading zeros
// allowed); nothing when the text is no such address.
std::optional<Ipv4Kind> ipv4Kind(QStringView dotted);
