#include "core/platform/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString HelpName = QStringLiteral("LiesMich.htm");
// Copied into a new settings folder so that the user has pages to edit.
const QString DefaultTemplates[] = {QStringLiteral("Online.htm"), QStringLiteral("Offline.htm")};

// <prefix>/share/netlark for a program in <prefix>/bin.
QString packageDir(const QString& programDir) {
    return QDir::cleanPath(programDir + QStringLiteral("/../share/netlark"));
}

// The first folder holding the help page: beside the program, then the
// package's folder, then the system's data folders.
QString findShareDir(const QString& programDir) {
    for (const QString& dir : {programDir, packageDir(programDir)})
        if (QFileInfo::exists(dir + u'/' + HelpName))
            return dir;
    const QString found = QStandardPaths::locate(QStandardPaths::AppDataLocation, HelpName);
    return found.isEmpty() ? programDir : QFileInfo(found).absolutePath();
}

// Folders of the system: nothing of a user's belongs there, whoever runs it.
bool systemFolder(const QString& canonical) {
    static const QString roots[] = {
        QStringLiteral("/usr"),  QStringLiteral("/bin"), QStringLiteral("/sbin"),
        QStringLiteral("/opt"),  QStringLiteral("/etc"), QStringLiteral("/var"),
        QStringLiteral("/boot"), QStringLiteral("/dev"), QStringLiteral("/proc"),
        QStringLiteral("/sys"),  QStringLiteral("/run"),
    };
    if (canonical == QLatin1String("/"))
        return true;
    for (const QString& root : roots) {
        if (canonical == root || canonical.startsWith(root + u'/'))
            return true;
    }
    // /lib, /lib32, /lib64, /libx32 and the like
    return canonical.startsWith(QLatin1String("/lib"));
}

// Makes every missing folder of path for the user alone.
bool makePrivateFolder(const QString& path) {
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !makePrivateFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

} // namespace

bool ProgramPaths::ownsFolder(const QString& dir) {
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    struct stat st {};
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           !systemFolder(canonical);
}

ProgramPaths::ProgramPaths(const QString& programDir)
    : m_programDir(QDir::cleanPath(programDir))
    , m_dataDir(m_programDir)
    , m_shareDir(m_programDir)
    , m_settingsFile(m_dataDir + QStringLiteral("/netlark.ini")) {}

ProgramPaths ProgramPaths::locate(bool defaultSettings) {
    ProgramPaths paths(QCoreApplication::applicationDirPath());
    paths.m_shareDir = findShareDir(paths.m_programDir);
    // A settings file beside the program makes a portable copy; so does a
    // writable folder, unless a package put the program there. Either only in
    // a folder of the user's own: root may write to /usr/bin, but its
    // passwords belong in its home.
    const bool packaged = paths.m_shareDir == packageDir(paths.m_programDir);
    const bool portable = ownsFolder(paths.m_programDir) &&
                          (QFileInfo::exists(paths.settingsFile()) ||
                           (!packaged && QFileInfo(paths.m_programDir).isWritable()));
    if (portable || !defaultSettings)
        return paths;

    // AppConfigLocation honours XDG_CONFIG_HOME.
    paths.m_dataDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    paths.m_settingsFile = paths.m_dataDir + QStringLiteral("/netlark.ini");
    const bool firstStart = !QFileInfo::exists(paths.m_settingsFile);
    makePrivateFolder(paths.m_dataDir);
    if (firstStart) {
        for (const QString& name : DefaultTemplates) {
            const QString target = paths.m_dataDir + u'/' + name;
            if (!QFileInfo::exists(target))
                QFile::copy(paths.m_shareDir + u'/' + name, target);
        }
    }
    return paths;
}

ProgramPaths ProgramPaths::forExecutable() {
    return locate(true);
}

ProgramPaths ProgramPaths::forSettingsFile(const QString& settingsFile) {
    ProgramPaths paths = locate(false);
    const QFileInfo file(settingsFile);
    paths.m_settingsFile = file.absoluteFilePath();
    paths.m_givenSettingsFile = paths.m_settingsFile;
    paths.m_dataDir = file.absolutePath();
    return paths;
}

QString ProgramPaths::logFile(QDate day) const {
    return m_dataDir + QStringLiteral("/Lark") + day.toString(QStringLiteral("MMdd")) +
           QStringLiteral(".log");
}
