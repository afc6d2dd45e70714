// The window's passwords in the desktop's keyring: the check box moves them,
// a start reads them, a picked user gets its own, a locked keyring leaves them
// in the file. A real Secret Service (gnome-keyring) on a session bus of the
// test's own.
#include "core/LoopProbe.h"
#include "core/keyring/Keyring.h"
#include "core/platform/IniFile.h"
#include "core/platform/Win1252.h"
#include "core/settings/Scramble.h"
#include "gui/FormFixture.h"
#include "peers/SecretService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Password = u"Lerche-42!"_s;

QByteArray settingsWithPassword() {
    return "[Settings]\r\nFTPHost=ftp.example.org\r\nFTPUser=lark\r\nFTPPass=" +
           toWin1252(ScramblePassword(Password)) + "\r\n";
}

} // namespace

class FormKeyringTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void boxMovesPasswordsAndStartReadsThem();
    void editDuringTheMoveIsSaved_data();
    void editDuringTheMoveIsSaved();
    void pickedUserGetsItsPasswordOffTheLoop();
    void lockedKeyringKeepsTheFile();

private:
    peers::SecretService m_service;
};

void FormKeyringTest::initTestCase() {
    QVERIFY2(m_service.start(), m_service.output().constData());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_service.busAddress().toLocal8Bit());
    keyring::timeoutMs() = 3000;
}

// A failed case must not leave the keyring halted for the next.
void FormKeyringTest::cleanup() {
    QVERIFY(m_service.hold(false));
}

void FormKeyringTest::boxMovesPasswordsAndStartReadsThem() {
    FormFixture f(settingsWithPassword());
    QCheckBox* box = f.form->findChild<QCheckBox*>(u"CbKeyring"_s);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Passwörter im Schlüsselbund"_s);
    QVERIFY(!box->isChecked());
    box->click();
    // The window goes on while the keyring answers; the box waits.
    QVERIFY(!box->isEnabled());
    QTRY_VERIFY(box->isEnabled());
    QVERIFY(box->isChecked());
    QVERIFY(f.boxes.isEmpty());
    QVERIFY2(!f.ini().contains("FTPPass="), f.ini().constData());
    QCOMPARE(IniFile(f.path(u"netlark.ini"_s)).readString(u"Settings", u"Keyring", {}), u"1"_s);
    const QString entry = keyring::entryName(f.path(u"netlark.ini"_s), u"FTPPass"_s);
    QCOMPARE(m_service.lookup(entry), Password);

    // The window's next start reads it from there.
    f.form.reset();
    f.core.reset();
    f.core = std::make_unique<TTestCore>(ProgramPaths(f.dir.path()));
    f.form = std::make_unique<TFrmLark>(*f.core);
    f.form->FormCreate();
    QCOMPARE(f.form->EdPass->text(), Password);
    QVERIFY(f.form->CbKeyring->isChecked());
    QVERIFY(!f.form->EdPass->isReadOnly());

    // Off again: back into the file.
    f.form->CbKeyring->click();
    QVERIFY(!f.form->CbKeyring->isEnabled());
    QTRY_VERIFY(f.form->CbKeyring->isEnabled());
    QVERIFY(!f.form->CbKeyring->isChecked());
    QCOMPARE(IniFile(f.path(u"netlark.ini"_s)).readString(u"Settings", u"FTPPass", {}),
             ScramblePassword(Password));
    QCOMPARE(m_service.lookup(entry), std::nullopt);
}

void FormKeyringTest::editDuringTheMoveIsSaved_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("page left") << false;
    QTest::newRow("close") << true;
}

// The move saves the file as it was at the click: a save asked for meanwhile
// comes after it, so neither loses what the other wrote.
void FormKeyringTest::editDuringTheMoveIsSaved() {
    QFETCH(bool, close);
    FormFixture f(settingsWithPassword());
    f.form->CbKeyring->click();
    f.form->EdVorl->setText(u"neu.htm"_s);
    if (close) {
        f.form->FormCloseQuery();
    } else {
        f.core->SettingsPageLeft();
        QTRY_VERIFY(f.form->CbKeyring->isEnabled());
    }
    const QString file = f.path(u"netlark.ini"_s);
    // With the keyring on, the save after the move runs on the core's worker.
    QTRY_COMPARE(IniFile(file).readString(u"Settings", u"HTMLTemplate", {}), u"neu.htm"_s);
    const IniFile ini(file);
    QCOMPARE(ini.readString(u"Settings", u"Keyring", {}), u"1"_s);
    QVERIFY2(!f.ini().contains("FTPPass="), f.ini().constData());
    QCOMPARE(m_service.lookup(keyring::entryName(file, u"FTPPass"_s)), Password);
}

// The keyring is asked for the picked user's password off the event loop; an
// answer that comes after another user was picked fills nothing.
void FormKeyringTest::pickedUserGetsItsPasswordOffTheLoop() {
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nFTPUser=lark\r\nKeyring=1\r\n"
                  "[Hosts]\r\nFTPUser1=lark\r\nFTPUser2=anna\r\nFTPUser3=bert\r\n");
    const QString file = f.path(u"netlark.ini"_s);
    const QString annas = u"annas wort"_s;
    const QString berts = u"berts wort"_s;
    QCOMPARE(keyring::writePassword(file, u"FTPPass@anna"_s, annas), QString());
    QCOMPARE(keyring::writePassword(file, u"FTPPass@bert"_s, berts), QString());
    QComboBox* user = f.form->EdUser;
    const auto pick = [user](int index) {
        user->setCurrentIndex(index);
        emit user->activated(index);
    };
    QVERIFY(m_service.hold(true));
    {
        const LoopProbe probe;
        pick(1);
        QTest::qWait(500);
        QVERIFY2(probe.late() <= LoopProbe::MaxLateMs,
                 qPrintable(u"the event loop stood still for %1 ms"_s.arg(probe.late())));
        QCOMPARE(f.form->EdPass->text(), QString());
    }
    QVERIFY(m_service.hold(false));
    QTRY_COMPARE(f.form->EdPass->text(), annas);

    QSignalSpy filled(f.form->EdPass, &QLineEdit::textChanged);
    QVERIFY(m_service.hold(true));
    pick(0);
    pick(2);
    QVERIFY(m_service.hold(false));
    QTRY_COMPARE(f.form->EdPass->text(), berts);
    QCOMPARE(filled.size(), 1);
    QCOMPARE(f.core->Settings().FTPPass, berts);
}

// Last: the keyring stays locked.
void FormKeyringTest::lockedKeyringKeepsTheFile() {
    QVERIFY(m_service.lock());
    FormFixture f(settingsWithPassword());
    const QByteArray before = f.ini();
    f.form->CbKeyring->click();
    QTRY_VERIFY(f.form->CbKeyring->isEnabled());
    QVERIFY(!f.form->CbKeyring->isChecked());
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY2(f.boxes[0].text.startsWith(u"Der Schlüsselbund ist nicht erreichbar oder gesperrt"_s),
             qPrintable(f.boxes[0].text));
    QCOMPARE(f.ini(), before);
    QCOMPARE(f.core->Settings().FTPPass, Password);
}

QTEST_MAIN(FormKeyringTest)
#include "form_keyring.moc"
