// The core's settings with the keyring on: saves and reloads wait for the
// keyring on the worker thread, so a keyring that does not answer leaves the
// event loop running. A real Secret Service (gnome-keyring) on a session bus
// of the test's own.
#include "core/CoreFixture.h"
#include "core/LoopProbe.h"
#include "core/keyring/Keyring.h"
#include "core/platform/IniFile.h"
#include "peers/SecretService.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Password = u"Lerche-42!"_s;
const QString NewPassword = u"neu-Pw"_s;
const QString Ini = u"netlark.ini"_s;

// Long enough for every case to let the keyring answer again before it.
constexpr int LongBound = 20000;

} // namespace

class SettingsKeyringTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void saveRunsOffTheLoop_data();
    void saveRunsOffTheLoop();
    void reloadRunsOffTheLoop_data();
    void reloadRunsOffTheLoop();
    void closeWaitsForTheSaveUnderWay();

private:
    // The core started on settings whose FTP password is in the keyring.
    std::unique_ptr<CoreFixture> startWithKeyring();
    QString entry(const CoreFixture& f) const {
        return keyring::entryName(f.path(Ini), u"FTPPass"_s);
    }

    peers::SecretService m_service;
};

void SettingsKeyringTest::initTestCase() {
    QVERIFY2(m_service.start(), m_service.output().constData());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_service.busAddress().toLocal8Bit());
    keyring::timeoutMs() = LongBound;
}

// A failed case must not leave the keyring halted for the next.
void SettingsKeyringTest::cleanup() {
    QVERIFY2(m_service.hold(false), m_service.output().constData());
    keyring::timeoutMs() = LongBound;
}

std::unique_ptr<CoreFixture> SettingsKeyringTest::startWithKeyring() {
    auto f =
        std::make_unique<CoreFixture>("[Settings]\r\nFTPHost=alt.example.org\r\nFTPUser=lark\r\n"
                                      "MsgLevel=2\r\nKeyring=1\r\n");
    // The entry names the file's path, which the fixture has only now.
    if (!keyring::writePassword(f->path(Ini), u"FTPPass"_s, Password).isEmpty())
        return nullptr;
    f->core->Startup();
    f->clearMessages();
    return f;
}

void SettingsKeyringTest::saveRunsOffTheLoop_data() {
    QTest::addColumn<int>("bound");    // of each keyring call, ms
    QTest::addColumn<QString>("line"); // what the save reports; empty: nothing
    QTest::newRow("the keyring answers again") << LongBound << QString();
    QTest::newRow("silent past the bound")
        << 1000
        << u"Einstellungen nicht gespeichert: Passwort FTPPass: keine Antwort des Schlüsselbunds "
           u"in 1 s"_s;
}

// Leaving the settings page saves on the worker: the loop goes on while the
// keyring is silent, and the save's end comes once it answers or gives up.
void SettingsKeyringTest::saveRunsOffTheLoop() {
    QFETCH(int, bound);
    QFETCH(QString, line);
    const auto f = startWithKeyring();
    QVERIFY(f);
    f->settings().FTPPass = NewPassword;
    f->settings().HTMLTemplate = u"neu.htm"_s;
    f->core->MarkSettingsEdited();
    keyring::timeoutMs() = bound;
    QVERIFY(m_service.hold(true));
    const LoopProbe probe;
    f->core->SettingsPageLeft();
    if (line.isEmpty()) {
        QTest::qWait(500);
        QCOMPARE(f->listLines(), QStringList());
        QVERIFY(m_service.hold(false));
        QTRY_COMPARE(m_service.lookup(entry(*f)), NewPassword);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f->listLines(), QStringList{line}, 5000);
    }
    QVERIFY2(probe.late() <= LoopProbe::MaxLateMs,
             qPrintable(u"the event loop stood still for %1 ms"_s.arg(probe.late())));
    // The file first: it is saved either way.
    QCOMPARE(IniFile(f->path(Ini)).readString(u"Settings", u"HTMLTemplate", {}), u"neu.htm"_s);
    QVERIFY2(!f->ini().contains("FTPPass="), f->ini().constData());
    QCOMPARE(f->listLines(), line.isEmpty() ? QStringList() : QStringList{line});
}

void SettingsKeyringTest::reloadRunsOffTheLoop_data() {
    QTest::addColumn<bool>("afterSave"); // the reload comes while a save waits for the keyring
    QTest::newRow("keyring silent") << false;
    QTest::newRow("after a save under way") << true;
}

// netlarkd's reload reads the file and the keyring on the worker, after the
// settings work queued there, and takes the outcome with its line on the
// event loop.
void SettingsKeyringTest::reloadRunsOffTheLoop() {
    QFETCH(bool, afterSave);
    const auto f = startWithKeyring();
    QVERIFY(f);
    if (afterSave) {
        f->settings().FTPHost = u"neu.example.org"_s;
        f->settings().FTPPass = NewPassword;
        f->core->MarkSettingsEdited();
    } else {
        IniFile ini(f->path(Ini));
        ini.writeString(u"Settings", u"FTPHost", u"neu.example.org"_s);
        QVERIFY(ini.save());
        QCOMPARE(keyring::writePassword(f->path(Ini), u"FTPPass"_s, NewPassword), QString());
    }
    QVERIFY(m_service.hold(true));
    const LoopProbe probe;
    if (afterSave)
        f->core->SettingsPageLeft();
    f->core->ReloadSettings();
    QTest::qWait(500);
    QVERIFY2(probe.late() <= LoopProbe::MaxLateMs,
             qPrintable(u"the event loop stood still for %1 ms"_s.arg(probe.late())));
    QCOMPARE(f->listLines(), QStringList());
    QCOMPARE(f->core->FSettingsChanged, afterSave);
    if (!afterSave)
        QCOMPARE(f->settings().FTPHost, u"alt.example.org"_s);

    QVERIFY(m_service.hold(false));
    QTRY_COMPARE(f->listLines(), QStringList{u"Einstellungen neu gelesen"_s});
    QCOMPARE(f->settings().FTPHost, u"neu.example.org"_s);
    QCOMPARE(f->settings().FTPPass, NewPassword);
    QVERIFY(!f->core->FSettingsChanged);
}

// The close lets a save under way end before it saves what came after, so
// nothing of the latest edit is lost or written over.
void SettingsKeyringTest::closeWaitsForTheSaveUnderWay() {
    const auto f = startWithKeyring();
    QVERIFY(f);
    f->settings().FTPPass = NewPassword;
    f->core->MarkSettingsEdited();
    QVERIFY(m_service.hold(true));
    f->core->SettingsPageLeft();
    f->settings().HTMLTemplate = u"spaet.htm"_s;
    f->settings().FTPPass = u"spaet-Pw"_s;
    f->core->SettingsPageLeft();
    QVERIFY(m_service.hold(false));
    f->core->FormCloseQuery();
    f->core.reset();
    QCOMPARE(IniFile(f->path(Ini)).readString(u"Settings", u"HTMLTemplate", {}), u"spaet.htm"_s);
    QCOMPARE(m_service.lookup(entry(*f)), u"spaet-Pw"_s);
    QCOMPARE(f->listLines(), QStringList());
}

QTEST_GUILESS_MAIN(SettingsKeyringTest)
#include "settings_keyring_test.moc"
