#include "UploadPath.h"

UploadPath splitUploadPath(const QString& site) {
    UploadPath result;
    QString rest = site;
    if (rest.startsWith('/'))
        result.dir = QStringLiteral("/");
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
