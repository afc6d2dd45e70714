/*
 * Builds the certificate list and the TLS configuration that connections use, and words the errors
 * Qt reports when a certificate is refused. The system's store is read on the first call and kept,
 * while the CA file is read anew on each call, so a change to it counts from the next
 * configuration on.
 */
#include "core/platform/TlsTrust.h"

#include <QFile>
#include <QSslCertificate>

QList<QSslCertificate> trustedCertificates(const QString& caFile) {
    // Reading the system's store takes a while; it does not change during a run.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // A copy, so that the CA file's certificates are not added to the kept list and do not outlast
    // this call.
    QList<QSslCertificate> certificates = system;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (file.open(QIODevice::ReadOnly))
            certificates += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    }
    return certificates;
}

QSslConfiguration tlsConfiguration(const QString& caFile) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(trustedCertificates(caFile));
    // Set outright, so a changed default configuration cannot turn the check off.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    return config;
}

QString certificateProblem(const QList<QSslError>& errors) {
    QStringList reasons;
    for (const QSslError& error : errors) {
        QString reason;
        switch (error.error()) {
        case QSslError::CertificateExpired:
            reason = QStringLiteral("abgelaufen");
            break;
        // Qt tells these cases apart, but the user is told one reason for them all.
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            reason = unknownIssuerReason();
            break;
        case QSslError::HostNameMismatch:
            reason = QStringLiteral("falscher Hostname");
            break;
        default:
            reason = error.errorString();
            break;
        }
        // One certificate can raise several errors with the same wording.
        // SelfSignedCertificateInChain, CertificateUntrusted and HostNameMismatch together give
        // "unbekannter Aussteller, falscher Hostname".
        if (!reasons.contains(reason))
            reasons.append(reason);
    }
    return reasons.join(QStringLiteral(", "));
}

QString unknownIssuerReason() {
    return QStringLiteral("unbekannter Aussteller");
}
