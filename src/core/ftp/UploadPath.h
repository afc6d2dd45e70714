#pragma once

#include "core/ftp/InetCodes.h"

#include <QString>
#include <optional>

// The upload step's helpers.

// The upload path split into the directory to change into (empty: stay in the
// login directory) and the file name: "/htdocs/ip/index.html" gives
// "/htdocs/ip" and "index.html", "/index.html" gives "/" and "index.html".
struct UploadPath {
    QString dir;
    QString file;
};
UploadPath splitUploadPath(const QString& site);

// The FTP host field: "host", "host:port", or either with a scheme in front.
struct FtpHostField {
    TFTPSecurity security = fsNone;
    QString host;
    // 0 when the port is no number from 1 to 65535.
    quint16 port = 0;
};
// "ftp://", "ftpes://" (TLS after AUTH TLS, port 21), "ftps://" (TLS from the
// start, port 990), "sftp://" (SSH, port 22); nothing for another scheme.
std::optional<FtpHostField> splitFtpHost(const QString& text);
// FTP over TLS uploads in passive mode whatever the setting: the data
// connections of active mode fail over TLS with this libcurl.
inline bool passiveRequired(TFTPSecurity security) {
    return security == fsExplicitTls || security == fsImplicitTls;
}

// Bounds of the upload step's waits, in ms. Tests shorten them; the program
// keeps the defaults.
struct UploadLimits {
    int connectTimeout = 300000;
    // A transfer or a wait for a server reply without progress.
    int transferTimeout = 60000;
    // A TLS handshake, with the wait for the reply to AUTH TLS; as long as
    // the mail and the address sources wait.
    int tlsTimeout = 30000;
    // The whole tidy-up on the server after a stopped upload, on a fresh
    // connection: the stop waits no longer than this.
    int cleanupTimeout = 3000;
};
UploadLimits& uploadLimits();
