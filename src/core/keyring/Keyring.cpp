#include "core/keyring/Keyring.h"

#include "core/platform/UnixSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <memory>
#include <type_traits>

namespace keyring {

namespace {

const QString Service = QStringLiteral("Netlark");

// The thread every job runs on, with an event loop of its own for QtKeychain's
// D-Bus replies; a caller only waits for the answer, so no event of its own
// thread runs in the middle of its call.
QMutex threadGuard;
QThread* jobThread = nullptr;
QObject* jobContext = nullptr;

void stopJobThread() {
    const QMutexLocker lock(&threadGuard);
    if (!jobThread)
        return;
    jobThread->quit();
    jobThread->wait();
    // Jobs still waiting for a reply go with their parent.
    delete jobContext;
    delete jobThread;
    jobContext = nullptr;
    jobThread = nullptr;
}

QObject* context() {
    const QMutexLocker lock(&threadGuard);
    if (!jobThread) {
        jobThread = new QThread;
        jobThread->setObjectName(QStringLiteral("netlark-keyring"));
        jobContext = new QObject;
        jobContext->moveToThread(jobThread);
        startWithoutSignals(jobThread);
        // Ended before the application's own objects go.
        qAddPostRoutine(stopJobThread);
    }
    return jobContext;
}

struct Answer {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;
};

struct Call {
    QSemaphore done;
    Answer answer;
};

// Runs the job on the keyring's thread and waits for its end, at most the
// bound; the job's error text, "" on success, or nullopt when the entry is not
// there. text: what a read found.
template <class Job>
std::optional<QString> run(const QString& key, const QString& password, QString* text = nullptr) {
    const auto call = std::make_shared<Call>();
    QObject* const parent = context();
    QMetaObject::invokeMethod(
        parent,
        [call, key, password, parent] {
            // Deletes itself once it has an answer, also one no caller waits for any more.
            auto* job = new Job(Service, parent);
            job->setKey(key);
            if constexpr (std::is_same_v<Job, QKeychain::WritePasswordJob>)
                job->setTextData(password);
            QObject::connect(job, &QKeychain::Job::finished, job, [call, job] {
                call->answer.error = job->error();
                call->answer.errorText = job->errorString();
                if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
                    call->answer.text = job->textData();
                call->done.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!call->done.tryAcquire(1, timeoutMs()))
        return QStringLiteral("keine Antwort des Schlüsselbunds in %1 s").arg(timeoutMs() / 1000);
    const Answer& answer = call->answer;
    if (answer.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (answer.error == QKeychain::NoBackendAvailable)
        return QStringLiteral("kein Schlüsselbund erreichbar (%1)").arg(answer.errorText);
    if (answer.error != QKeychain::NoError)
        return QStringLiteral("Schlüsselbund: %1").arg(answer.errorText);
    if (text)
        *text = answer.text;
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
    Read read;
    QString text;
    const std::optional<QString> error =
        run<QKeychain::ReadPasswordJob>(entryName(settingsFile, name), QString(), &text);
    if (error && !error->isEmpty())
        read.error = *error;
    else if (error)
        read.password = text;
    return read;
}

QString writePassword(const QString& settingsFile, const QString& name, const QString& password) {
    return run<QKeychain::WritePasswordJob>(entryName(settingsFile, name), password)
        .value_or(QString());
}

QString removePassword(const QString& settingsFile, const QString& name) {
    return run<QKeychain::DeletePasswordJob>(entryName(settingsFile, name), QString())
        .value_or(QString());
}

} // namespace keyring
