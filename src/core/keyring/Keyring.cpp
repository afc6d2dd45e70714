#include "core/keyring/Keyring.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace keyring {

namespace {

const QString Service = QStringLiteral("Netlark");

// Runs the job to its end or the bound; the job's error text, "" on success,
// or nullopt when the entry is not there.
template <class Job> std::optional<QString> run(Job& job) {
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs(), &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished)
        return QStringLiteral("keine Antwort des Schlüsselbunds in %1 s").arg(timeoutMs() / 1000);
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() == QKeychain::NoBackendAvailable)
        return QStringLiteral("kein Schlüsselbund erreichbar (%1)").arg(job.errorString());
    if (job.error() != QKeychain::NoError)
        return QStringLiteral("Schlüsselbund: %1").arg(job.errorString());
    return QString();
}

} // namespace

int& timeoutMs() {
    // Long enough to unlock the keyring at its prompt.
    static int bound = 30000;
    return bound;
}

QString entryName(const QString& settingsFile, const QString& name) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(settingsFile)) + u':' + name;
}

Read readPassword(const QString& settingsFile, const QString& name) {
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(entryName(settingsFile, name));
    Read read;
    const std::optional<QString> error = run(job);
    if (error && !error->isEmpty())
        read.error = *error;
    else if (error)
        read.password = job.textData();
    return read;
}

QString writePassword(const QString& settingsFile, const QString& name, const QString& password) {
    QKeychain::WritePasswordJob job(Service);
    job.setKey(entryName(settingsFile, name));
    job.setTextData(password);
    return run(job).value_or(QString());
}

QString removePassword(const QString& settingsFile, const QString& name) {
    QKeychain::DeletePasswordJob job(Service);
    job.setKey(entryName(settingsFile, name));
    return run(job).value_or(QString());
}

} // namespace keyring
