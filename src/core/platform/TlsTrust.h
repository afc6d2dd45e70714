#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

// The trust of every TLS connection the program makes: the system's
// authorities plus those of the CAFile setting, the peer's certificate and
// host name always checked.

// The system's authorities and every certificate of the PEM file caFile (none
// when it is empty or unreadable).
QList<QSslCertificate> trustedCertificates(const QString& caFile);

// A client configuration over trustedCertificates(caFile) that verifies the peer.
QSslConfiguration tlsConfiguration(const QString& caFile);

// Why the certificate was refused, in the words shown after
// "Zertifikat ungültig: "; several faults are joined by ", ".
QString certificateProblem(const QList<QSslError>& errors);
// The reason among them for an issuer that no trusted authority vouches for:
// the one the CAFile setting mends.
QString unknownIssuerReason();
