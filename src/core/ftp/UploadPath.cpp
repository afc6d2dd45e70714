/*
 * Cuts settings text into parts: an upload path into directory and file, a host field into
 * security, host and port. A path ending in a slash gives an empty file name, which is not
 * rejected here.
 */
#include "core/ftp/UploadPath.h"

#include "core/platform/HostPort.h"

UploadPath splitUploadPath(const QString& site) {
    UploadPath result;
    QString rest = site;
    if (rest.startsWith('/'))
        result.dir = QStringLiteral("/");
    // Each pass moves one segment from rest to dir, so the remainder holds no slash. For
    // "/a/b.html" dir starts as "/", the first pass adds an empty segment, the second makes it
    // "/a", and "b.html" is left.
    for (qsizetype slash = rest.indexOf('/'); slash >= 0; slash = rest.indexOf('/')) {
        if (!result.dir.isEmpty() && result.dir != QLatin1String("/"))
            result.dir += '/';
        result.dir += rest.left(slash);
        rest.remove(0, slash + 1);
    }
    result.file = rest;
    return result;
}

UploadLimits& uploadLimits() {
    static UploadLimits limits;
    return limits;
}

std::optional<FtpHostField> splitFtpHost(const QString& text) {
    const struct {
        QStringView prefix;
        TFTPSecurity security;
        quint16 port;
    } schemes[] = {
        {u"ftp://", fsNone, 21},
        {u"ftpes://", fsExplicitTls, 21},
        {u"ftps://", fsImplicitTls, 990},
        {u"sftp://", fsSsh, 22},
    };
    QString rest = text;
    FtpHostField field;
    quint16 defaultPort = 21;
    const qsizetype separator = rest.indexOf(u"://");
    if (separator >= 0) {
        bool known = false;
        for (const auto& s : schemes) {
            if (rest.startsWith(s.prefix, Qt::CaseInsensitive)) {
                field.security = s.security;
                defaultPort = s.port;
                rest.remove(0, s.prefix.size());
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
    }
    // A trailing slash after the host is no part of it.
    if (rest.endsWith(u'/'))
        rest.chop(1);
    const HostPort hostPort = splitHostPort(rest, defaultPort);
    field.host = hostPort.host;
    field.port = hostPort.port;
    return field;
}
