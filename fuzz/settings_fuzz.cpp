// The settings file as the programs read it at start-up, then the checks the
// service runs over it, then a save and a second read.
#include "core/settings/FieldCheck.h"
#include "core/settings/Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* folder = nullptr;

void check(bool condition) {
    if (!condition)
        std::abort();
}

void writeFile(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed where there is such a place: every input is one file write.
    const QString shm = QStringLiteral("/dev/shm");
    folder = new QTemporaryDir(QFile::exists(shm) ? shm + QStringLiteral("/netlark-fuzz-XXXXXX")
                                                  : QString());
    check(folder->isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder->filePath(QStringLiteral("netlark.ini"));
    const QString again = folder->filePath(QStringLiteral("saved.ini"));
    writeFile(path, data, size);
    const TSettings s = LoadSettings(path);
    check(s.Intervall >= 1);
    refusedLineField(s, TFieldUse::Run);

    // What was read and may be written is read back the same.
    QFile::remove(again);
    if (!refusedLineField(s, TFieldUse::Run) && SaveSettings(again, s)) {
        const TSettings t = LoadSettings(again);
        // The stored form keeps codes 32 to 255 only: a tab, which the password
        // field takes, comes back as another character.
        const bool storable = std::all_of(s.FTPPass.cbegin(), s.FTPPass.cend(),
                                          [](QChar c) { return c.unicode() >= 32; });
        check(t.FTPHost == s.FTPHost && t.FTPUser == s.FTPUser &&
              (t.FTPPass == s.FTPPass || !storable));
        check(t.IPSource == s.IPSource && t.Intervall == s.Intervall);
    }
    return 0;
}
