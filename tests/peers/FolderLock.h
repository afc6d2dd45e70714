#pragma once

#include <QString>

namespace peers {

// No file can be made in, renamed into or removed from a folder while this lives,
// but the files already there stay writable. Root passes by modes, so it takes the
// immutable flag as well, where the file system has one.
class FolderLock {
public:
    explicit FolderLock(QString path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // False where neither mode nor flag keeps files out (root on a file
    // system without the flag).
    bool locked() const { return m_locked; }

private:
    bool canCreate() const;

    QString m_path;
    bool m_immutable = false;
    bool m_locked = true;
};

} // namespace peers
