/*
 * Makes a folder read-only, finds out with a probe file whether that holds, and for root adds the
 * immutable flag; the destructor takes both back.
 */
#include "peers/FolderLock.h"

#include "peers/PeerProcess.h"

#include <QFile>
#include <QProcess>

namespace peers {

FolderLock::FolderLock(QString path)
    : m_path(std::move(path)) {
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Mode bits don't stop root, so a real attempt decides. If it fails here, m_locked keeps its
    // initial true.
    if (!canCreate())
        return;
    if (runningAsRoot())
        m_immutable =
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    m_locked = !canCreate();
}

FolderLock::~FolderLock() {
    // The flag has to go first: an immutable folder refuses a change of its mode.
    if (m_immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    // This sets 0755, whatever the mode was before.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
}

bool FolderLock::canCreate() const {
    QFile probe(m_path + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.remove();
    return true;
}

} // namespace peers
