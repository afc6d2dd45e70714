// Passwords in the desktop's keyring, through a real Secret Service
// (gnome-keyring on a session bus of the test's own).
#include "core/keyring/Keyring.h"
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "core/settings/Settings.h"
#include "peers/PeerProcess.h"
#include "peers/SecretService.h"

#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString FtpPassword = u"Lerche-42!"_s;
const QString MailPassword = u"s3cr3t-Pw"_s;
const QString OtherPassword = u"alt-Pw"_s;

// Settings with both passwords, and a second FTP user's, in the file.
QString writeSettings(const peers::TestDir& dir) {
    const QString file = dir.filePath(u"netlark.ini"_s);
    IniFile ini(file);
    ini.writeString(u"Settings", u"FTPHost", u"ftp.example.org"_s);
    ini.writeString(u"Settings", u"FTPUser", u"lark"_s);
    ini.writeString(u"Settings", u"FTPPass", ScramblePassword(FtpPassword));
    ini.writeString(u"Settings", u"eMail", u"1"_s);
    ini.writeString(u"SendMail", u"Auth", u"Auth"_s);
    ini.writeString(u"SendMail", u"AuthPw", ScramblePassword(MailPassword));
    ini.writeString(u"Hosts", u"FTPUser1", u"lark"_s);
    ini.writeString(u"Hosts", u"FTPPass1", ScramblePassword(FtpPassword));
    ini.writeString(u"Hosts", u"FTPUser2", u"anna"_s);
    ini.writeString(u"Hosts", u"FTPPass2", ScramblePassword(OtherPassword));
    return ini.save() ? file : QString();
}

bool holdsAnyPassword(const QString& file) {
    const QByteArray text = peers::readFile(file);
    return text.contains("FTPPass=") || text.contains("AuthPw=") || text.contains("FTPPass1=") ||
           text.contains("FTPPass2=");
}

} // namespace

class KeyringTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void callRunsNoEventOfTheCaller_data();
    void callRunsNoEventOfTheCaller();
    void silentKeyringEndsAtTheBound();
    void movesInAndOut();
    void lockedKeyringChangesNothing();

private:
    peers::SecretService m_service;
};

void KeyringTest::initTestCase() {
    QVERIFY2(m_service.start(), m_service.output().constData());
    // QtKeychain finds the bus here when it first connects.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_service.busAddress().toLocal8Bit());
    keyring::timeoutMs() = 3000;
}

enum class Call { Read, Write, Remove };

void KeyringTest::callRunsNoEventOfTheCaller_data() {
    QTest::addColumn<Call>("call");
    QTest::newRow("read") << Call::Read;
    QTest::newRow("write") << Call::Write;
    QTest::newRow("remove") << Call::Remove;
}

// A timer or a queued call of the caller's thread waits until the keyring has
// answered: nothing of the core runs in the middle of a settings load or save.
void KeyringTest::callRunsNoEventOfTheCaller() {
    QFETCH(Call, call);
    peers::TestDir dir;
    const QString file = dir.filePath(u"netlark.ini"_s);
    const QString entry = keyring::entryName(file, u"FTPPass"_s);
    QCOMPARE(keyring::writePassword(file, u"FTPPass"_s, FtpPassword), QString());
    bool timerRan = false;
    bool queuedRan = false;
    QTimer::singleShot(0, this, [&] { timerRan = true; });
    QMetaObject::invokeMethod(
        this, [&] { queuedRan = true; }, Qt::QueuedConnection);
    switch (call) {
    case Call::Read:
        QCOMPARE(keyring::readPassword(file, u"FTPPass"_s).password, FtpPassword);
        break;
    case Call::Write:
        QCOMPARE(keyring::writePassword(file, u"FTPPass"_s, OtherPassword), QString());
        QCOMPARE(m_service.lookup(entry), OtherPassword);
        break;
    case Call::Remove:
        QCOMPARE(keyring::removePassword(file, u"FTPPass"_s), QString());
        QCOMPARE(m_service.lookup(entry), std::nullopt);
        break;
    }
    QVERIFY(!timerRan);
    QVERIFY(!queuedRan);
    QTRY_VERIFY(timerRan && queuedRan);
}

// The call gives up at its bound, still without running anything of the
// caller's thread; once the keyring answers again, so do the calls.
void KeyringTest::silentKeyringEndsAtTheBound() {
    peers::TestDir dir;
    const QString file = dir.filePath(u"netlark.ini"_s);
    bool timerRan = false;
    QTimer::singleShot(0, this, [&] { timerRan = true; });
    keyring::timeoutMs() = 1000;
    QVERIFY(m_service.hold(true));
    const keyring::Read read = keyring::readPassword(file, u"FTPPass"_s);
    QVERIFY(m_service.hold(false));
    keyring::timeoutMs() = 3000;
    QCOMPARE(read.error, u"keine Antwort des Schlüsselbunds in 1 s"_s);
    QCOMPARE(read.password, std::nullopt);
    QVERIFY(!timerRan);
    QCOMPARE(keyring::writePassword(file, u"FTPPass"_s, FtpPassword), QString());
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass"_s)), FtpPassword);
}

void KeyringTest::movesInAndOut() {
    peers::TestDir dir;
    const QString file = writeSettings(dir);
    QVERIFY(!file.isEmpty());
    TSettings s = LoadSettings(file);
    QCOMPARE(SetKeyring(file, s, true), QString());
    QVERIFY(s.Keyring);
    QVERIFY2(!holdsAnyPassword(file), peers::readFile(file).constData());
    QCOMPARE(IniFile(file).readString(u"Settings", u"Keyring", {}), u"1"_s);
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass"_s)), FtpPassword);
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"AuthPw"_s)), MailPassword);
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass@anna"_s)), OtherPassword);

    // A new start reads them from there.
    TSettings again = LoadSettings(file);
    QCOMPARE(again.FTPPass, FtpPassword);
    QCOMPARE(again.Mail.AuthPw, MailPassword);
    QCOMPARE(int(findSecret(again, u"Settings", u"FTPPass")->source), int(TSecretSource::Keyring));
    QCOMPARE(HistoryPassword(file, u"anna"_s), OtherPassword);
    // A changed password goes to the keyring, never to the file.
    again.FTPPass = u"neu-Pw"_s;
    QVERIFY(SaveSettings(file, again));
    QVERIFY(!holdsAnyPassword(file));
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass"_s)), u"neu-Pw"_s);

    // Off again: back into the file, out of the keyring.
    QCOMPARE(SetKeyring(file, again, false), QString());
    const IniFile ini(file);
    QCOMPARE(ini.readString(u"Settings", u"FTPPass", {}), ScramblePassword(u"neu-Pw"_s));
    QCOMPARE(ini.readString(u"SendMail", u"AuthPw", {}), ScramblePassword(MailPassword));
    QCOMPARE(ini.readString(u"Hosts", u"FTPPass2", {}), ScramblePassword(OtherPassword));
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass"_s)), std::nullopt);
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass@anna"_s)), std::nullopt);
}

// Last: the keyring stays locked for the rest of the test program.
void KeyringTest::lockedKeyringChangesNothing() {
    peers::TestDir dir;
    const QString file = writeSettings(dir);
    TSettings s = LoadSettings(file);
    QVERIFY(SetKeyring(file, s, true).isEmpty());
    QVERIFY(m_service.lock());

    // The start names the key it could not read.
    const TSettings locked = LoadSettings(file);
    const TSecret* secret = findSecret(locked, u"Settings", u"FTPPass");
    QVERIFY(secret);
    QVERIFY2(
        secret->problem.startsWith(u"Passwort FTPPass nicht aus dem Schlüsselbund gelesen: "_s),
        qPrintable(secret->problem));
    QCOMPARE(locked.FTPPass, QString());

    // Switching on where the keyring is locked keeps the file's form.
    peers::TestDir other;
    const QString second = writeSettings(other);
    TSettings fresh = LoadSettings(second);
    const QByteArray before = peers::readFile(second);
    QVERIFY(!SetKeyring(second, fresh, true).isEmpty());
    QVERIFY(!fresh.Keyring);
    QCOMPARE(peers::readFile(second), before);
}

QTEST_GUILESS_MAIN(KeyringTest)
#include "keyring_test.moc"
