/*
 * Makes the keys and certificates for TLS tests by running the openssl command line inside m_dir.
 * create() builds two authorities and then four server certificates, one good and three that a
 * client should reject for different reasons. Each step reads files that earlier ones wrote, so
 * the order matters and the first failure ends the chain. certFile() and keyFile() translate a
 * Kind into the paths of the results, and run() gathers what openssl printed in m_output.
 */
#include "peers/TestCA.h"

#include <QProcess>

namespace peers {

namespace {

// These names must match the ones create() passes on, since they are the stems of the files:
// WrongName leads to wrong.pem and wrong.key. A kind without a case of its own gets the good
// certificate.
const char* baseName(TestCA::Kind kind) {
    switch (kind) {
    case TestCA::WrongName:
        return "wrong";
    case TestCA::UnknownIssuer:
        return "stranger";
    case TestCA::Expired:
        return "expired";
    default:
        return "server";
    }
}

// EC keys: made in milliseconds, where RSA keys take a noticeable while.
const QStringList NewKey{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};

} // namespace

bool TestCA::create() {
    // The authorities come first because signing needs their .pem and .key files. Each bad
    // certificate departs from "server" in one thing a client checks: "wrong" in its host names,
    // "stranger" in its issuer, "expired" in its dates. A rejection can thus be traced to a single
    // cause.
    return m_dir.isValid() && makeAuthority(QStringLiteral("ca")) &&
           makeAuthority(QStringLiteral("otherca")) &&
           makeCertificate(QStringLiteral("server"), QStringLiteral("ca"),
                           QStringLiteral("IP:127.0.0.1,IP:127.0.0.2,DNS:localhost")) &&
           makeCertificate(QStringLiteral("wrong"), QStringLiteral("ca"),
                           QStringLiteral("DNS:wrong.example")) &&
           makeCertificate(QStringLiteral("stranger"), QStringLiteral("otherca"),
                           QStringLiteral("IP:127.0.0.1,IP:127.0.0.2,DNS:localhost")) &&
           makeExpiredCertificate(QStringLiteral("expired"),
                                  QStringLiteral("IP:127.0.0.1,IP:127.0.0.2,DNS:localhost"));
}

// Just composes the path; the file is there once create() has succeeded.
QString TestCA::certFile(Kind kind) const {
    return m_dir.filePath(QLatin1String(baseName(kind)) + QStringLiteral(".pem"));
}

QString TestCA::keyFile(Kind kind) const {
    return m_dir.filePath(QLatin1String(baseName(kind)) + QStringLiteral(".key"));
}

bool TestCA::run(const QStringList& args) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments and ca.cnf use bare file names, which resolve against this folder.
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"), args);
    // False as well when openssl is not installed or takes longer than 30 seconds. The output is
    // kept in either case, so that a failure can be explained.
    const bool ok = openssl.waitForFinished(30000) &&
                    openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    m_output += openssl.readAll();
    return ok;
}

// With -x509, req writes a self-signed certificate and not a request. CA:true and keyCertSign are
// what let clients accept it as an issuer. The name becomes part of the subject, so "ca" and
// "otherca" are distinct issuers.
bool TestCA::makeAuthority(const QString& name) {
    return run(
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey +
        QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Netlark test authority ") + name, QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:true"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// Leaves three files for the signing step: NAME.key, NAME.csr and NAME.ext. The extensions travel
// in the .ext file, not in the request, because both signing commands take them through -extfile.
bool TestCA::makeRequest(const QString& name, const QString& altNames) {
    m_dir.writeFile(name + QStringLiteral(".ext"),
                    "basicConstraints=CA:false\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                        altNames.toLatin1() + "\n");
    return run(QStringList{QStringLiteral("req")} + NewKey +
               QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                           QStringLiteral("-out"), name + QStringLiteral(".csr"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
}

// Signs a fresh request with the authority's key. -CAcreateserial makes the authority's .srl file
// at its first use and later runs count on from it, so "server" and "wrong", both signed by "ca",
// get different serial numbers.
bool TestCA::makeCertificate(const QString& name, const QString& authority,
                             const QString& altNames) {
    return makeRequest(name, altNames) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                authority + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                authority + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-CAserial"), authority + QStringLiteral(".srl"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                name + QStringLiteral(".ext"), QStringLiteral("-out"),
                name + QStringLiteral(".pem")});
}

bool TestCA::makeExpiredCertificate(const QString& name, const QString& altNames) {
    // Only "openssl ca" sets dates in the past; it wants a database of its own.
    m_dir.writeFile(QStringLiteral("ca.cnf"), "[ca]\ndefault_ca = test\n[test]\n"
                                              "database = index.txt\nnew_certs_dir = .\n"
                                              "serial = ca-expired.srl\ndefault_md = sha256\n"
                                              "policy = any\n[any]\ncommonName = supplied\n");
    // openssl ca stops with an error if its database file does not exist, so it is made
    // beforehand.
    m_dir.writeFile(QStringLiteral("index.txt"), {});
    // The next serial number, in hexadecimal. This file is separate from the ca.srl that
    // makeCertificate() uses with the same authority.
    m_dir.writeFile(QStringLiteral("ca-expired.srl"), "01\n");
    // The request's subject is /CN=NAME, which satisfies the policy's demand for a commonName. The
    // certificate is valid from 1 to 2 January 2020, one day that is long over, and is signed by
    // the same "ca" as the good one. Without -batch openssl would ask for confirmation, and nobody
    // answers here. -notext leaves the readable dump out of the .pem file.
    return makeRequest(name, altNames) &&
           run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                QStringLiteral("-config"), QStringLiteral("ca.cnf"), QStringLiteral("-cert"),
                QStringLiteral("ca.pem"), QStringLiteral("-keyfile"), QStringLiteral("ca.key"),
                QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"),
                QStringLiteral("-enddate"), QStringLiteral("20200102000000Z"),
                QStringLiteral("-extfile"), name + QStringLiteral(".ext"), QStringLiteral("-in"),
                name + QStringLiteral(".csr"), QStringLiteral("-out"),
                name + QStringLiteral(".pem")});
}

} // namespace peers
