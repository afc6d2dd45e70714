#pragma once

#include "peers/PeerProcess.h"

#include <QString>

namespace peers {

// A throw-away certificate authority of one test run, made with openssl: the
// authority the client is told about (caFile), server certificates for
// 127.0.0.1, 127.0.0.2 and localhost signed by it, one for the wrong name
// (wrong.example), one signed by a second authority that nobody trusts, and
// one that expired long ago.
class TestCA {
public:
    enum Kind { Good, WrongName, UnknownIssuer, Expired };

    bool create();
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certFile(Kind kind) const;
    QString keyFile(Kind kind) const;
    // What openssl said, for failure messages.
    QByteArray output() const { return m_output; }

private:
    bool run(const QStringList& args);
    bool makeAuthority(const QString& name);
    // A key and a signing request with the extensions of a server certificate.
    bool makeRequest(const QString& name, const QString& altNames);
    bool makeCertificate(const QString& name, const QString& authority, const QString& altNames);
    bool makeExpiredCertificate(const QString& name, const QString& altNames);

    TestDir m_dir;
    QByteArray m_output;
};

} // namespace peers
