#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>

// Text transformations of the mail module. A mail's text goes out in UTF-8,
// and every label says so.

// Base64 on one line, no line breaks.
QByteArray EncodeBase64(const QByteArray& text);

// An unstructured header value (a subject). The words from the first to the
// last that need it (non-ASCII, control characters, blanks at the ends or
// doubled, very long, or looking like an encoded word) become one run of
// UTF-8 encoded words, spaces included, so that decoding gives the text back
// exactly; the words around it stay as they are.
QByteArray EncodeHeaderText(const QString& text);
// A display name: as it is when it is a plain run of atoms, else a quoted
// string when it is printable ASCII, else encoded words: as a whole when it
// holds a special character (a comma, a quote), else from its first to its
// last word that is no plain atom; so that a comma or a quote in it never
// splits an address list.
QByteArray EncodePhrase(const QString& name);

// One entry of an address field.
struct MailAddress {
    QString name;    // display name, unquoted; empty when none was given
    QString address; // what goes between "<" and ">"
    bool operator==(const MailAddress&) const = default;
};
// The entries of a field as the user typed it: separated by ";" or "," outside
// double quotes and angle brackets; a part without "@" belongs to the name of
// the entry behind it ("Müller, Hans <hans@example.org>"); blanks trimmed,
// empty parts left out.
QList<MailAddress> ParseAddressList(const QString& field);
// "name <address>", or the bare address without a name.
QByteArray FormatMailbox(const MailAddress& mailbox);
// The mailboxes joined by ", ".
QByteArray FormatAddressList(const QList<MailAddress>& list);

// A whole header line folded (CR LF and a space in place of a space outside
// quoted strings) so that its lines stay within 76 characters where a space
// allows it.
QByteArray FoldHeader(const QByteArray& line);

// How the text part goes out: as it is when it is short-lined ASCII, as 8-bit
// only to a server that offers 8BITMIME, quoted-printable otherwise.
enum class BodyEncoding { SevenBit, EightBit, QuotedPrintable };
BodyEncoding ChooseBodyEncoding(const QList<QByteArray>& lines, bool eightBitMime);
// The value for the Content-Transfer-Encoding header.
QByteArray TransferEncodingName(BodyEncoding encoding);
// One body line in quoted-printable: lines of at most 76 characters joined by
// soft breaks ("=" CR LF), trailing blanks escaped.
QByteArray EncodeQuotedPrintable(const QByteArray& line);

// A host name with a domain, not localhost's, not an address.
bool IsFullyQualified(const QString& name);
// The name EHLO and HELO give for this computer: its fully qualified name,
// or else the address of the connection's own end as a literal
// ("[192.0.2.7]", "[IPv6:2001:db8::7]").
QByteArray HeloName(const QString& fullyQualifiedName, const QHostAddress& localAddress);
// "<unique@domain>" for the Message-ID header.
QByteArray MakeMessageId(const QByteArray& domain);

// "Sat, 05 Mar 2002 14:03:07 +0100": English names and the zone offset of
// the given time, as a Date: header needs them.
QByteArray FormatMailDate(const QDateTime& time);

// An attachment's content as Base64 lines of 72 characters, collected into
// batches of 32 lines joined by CR LF (the last line of a batch has none).
QList<QByteArray> AttachmentBatches(const QByteArray& content);
