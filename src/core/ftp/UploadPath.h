#pragma once

#include <QString>

// The upload step's helpers.

// The upload path split into the directory to change into (empty: stay in the
// login directory) and the file name: "/htdocs/ip/index.html" gives
// "/htdocs/ip" and "index.html", "/index.html" gives "/" and "index.html".
struct UploadPath {
    QString dir;
    QString file;
};
UploadPath splitUploadPath(const QString& site);

// Bounds of the upload step's waits, in ms. Tests shorten them; the program
// keeps the defaults.
struct UploadLimits {
    int connectTimeout = 300000;
    // A transfer or a wait for a server reply without progress.
    int transferTimeout = 60000;
};
UploadLimits& uploadLimits();
