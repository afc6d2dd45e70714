// Passwords from outside the settings file: a file of the user's own named by
// KEYFile, a systemd credential, and a key given more than one way.
#include "core/platform/IniFile.h"
#include "core/settings/FieldCheck.h"
#include "core/settings/Scramble.h"
#include "core/settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Mode 0600, which a password file must not exceed: the rows with "open/" add reading for group
// and others and expect a refusal.
const auto Private = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A failed QVERIFY returns from this helper only, not from the test that called it; the test then
// goes on and fails at a later check. The mode is set after writing, so the umask has no say in
// the result.
void writeFile(const QString& path, const QByteArray& data, QFileDevice::Permissions mode) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QVERIFY(file.setPermissions(mode));
}

// "Section/Key=Value" entries into an INI file.
void writeEntries(const QString& path, const QStringList& entries) {
    IniFile ini(path);
    for (const QString& entry : entries) {
        // Only the first slash and the first equals sign divide the entry, so a value may hold
        // both, as a full path does. In "Settings/FTPPassFile=pw" they are at 8 and 20, which
        // gives the 11 characters of the key from 9 on.
        const qsizetype slash = entry.indexOf(u'/');
        const qsizetype equals = entry.indexOf(u'=');
        ini.writeString(entry.left(slash), entry.mid(slash + 1, equals - slash - 1),
                        entry.mid(equals + 1));
    }
    QVERIFY(ini.save());
}

// The settings of a folder with the given credentials folder in the environment.
TSettings load(const QString& file, const QString& credentials) {
    // The environment belongs to the whole process. The variable is cleared when no folder is
    // given, so that one set by whatever started the test does not count, and again after loading,
    // so that one row's folder does not reach the next.
    if (credentials.isEmpty())
        qunsetenv("CREDENTIALS_DIRECTORY");
    else
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials));
    TSettings s = LoadSettings(file);
    qunsetenv("CREDENTIALS_DIRECTORY");
    return s;
}

} // namespace

// The tests build a settings folder in a temporary directory, load it through `load` and then look
// at two things: the password that arrived in the settings, and the record from `findSecret` that
// tells its source and any problem. They share no state apart from the environment variable, which
// `load` clears again.
class SecretsTest : public QObject {
    Q_OBJECT
private slots:
    void sources_data();
    void sources();
    void fileOfAnotherUser();
    void targetCredentialName();
    void savingLeavesOutsidePasswordsOut();
    void problemsOfARun();
};

// A password file counts up to its first line end, LF or CR LF, and blanks within the line stay. A
// password given twice is a problem, not a matter of precedence: the value stays empty, and the
// source reported is the settings file before the password file, and that before the credential.
void SecretsTest::sources_data() {
    QTest::addColumn<QStringList>("entries");
    // name → content of files in the settings folder ("pw") and the
    // credentials folder ("cred/…"); "open/" makes a file others may read.
    QTest::addColumn<QStringList>("files");
    // The enum is carried as an int, so a mismatch is printed as two numbers.
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem"); // a part of it; empty: none

    // The settings file holds the password scrambled, while the rows expect it in plain text after
    // loading.
    const QString stored = u"Settings/FTPPass="_s + ScramblePassword(u"im-file"_s);
    // A pointer, because a plain `auto` return would drop the reference and try to copy the row,
    // which QTestData forbids.
    const auto row = [](const char* name) {
        return &QTest::newRow(name);
    };
    *row("settings file") << QStringList{stored} << QStringList{}
                          << int(TSecretSource::SettingsFile) << u"im-file"_s << QString();
    *row("none") << QStringList{} << QStringList{} << int(TSecretSource::None) << QString()
                 << QString();
    *row("file, relative to the settings")
        << QStringList{u"Settings/FTPPassFile=pw"_s} << QStringList{u"pw=geheim\nzweite Zeile\n"_s}
        << int(TSecretSource::File) << u"geheim"_s << QString();
    *row("file with CR LF, no line end")
        << QStringList{u"Settings/FTPPassFile=pw"_s} << QStringList{u"pw=gehe im\r\n"_s}
        << int(TSecretSource::File) << u"gehe im"_s << QString();
    *row("file others may read") << QStringList{u"Settings/FTPPassFile=pw"_s}
                                 << QStringList{u"open/pw=geheim\n"_s} << int(TSecretSource::File)
                                 << QString() << u"chmod 600 "_s;
    *row("file missing") << QStringList{u"Settings/FTPPassFile=fehlt"_s} << QStringList{}
                         << int(TSecretSource::File) << QString()
                         << u"FTPPassFile in [Settings] ("_s;
    *row("credential") << QStringList{} << QStringList{u"cred/FTPPass=vom-dienst"_s}
                       << int(TSecretSource::Credential) << u"vom-dienst"_s << QString();
    *row("settings file and credential")
        << QStringList{stored} << QStringList{u"cred/FTPPass=vom-dienst"_s}
        << int(TSecretSource::SettingsFile) << QString()
        << u"mehrfach angegeben: FTPPass in [Settings] und systemd-Credential FTPPass"_s;
    *row("settings file and file")
        << QStringList{stored, u"Settings/FTPPassFile=pw"_s} << QStringList{u"pw=geheim"_s}
        << int(TSecretSource::SettingsFile) << QString()
        << u"FTPPass in [Settings] und FTPPassFile in [Settings]"_s;
    *row("file and credential") << QStringList{u"Settings/FTPPassFile=pw"_s}
                                << QStringList{u"pw=geheim"_s, u"cred/FTPPass=vom-dienst"_s}
                                << int(TSecretSource::File) << QString() << u"mehrfach"_s;
}

void SecretsTest::sources() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, files);
    QFETCH(int, source);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    // The folder is there in every row, and empty in those without a credential, so `load` always
    // names one that exists.
    QVERIFY(QDir(dir.path()).mkdir(u"cred"_s));
    // By value, since the "open/" mark is cut off the front: "open/pw=geheim" becomes the name pw
    // with the content geheim, and only the mode still tells the difference.
    for (QString file : files) {
        const bool open = file.startsWith(u"open/"_s);
        if (open)
            file.remove(0, 5);
        const qsizetype equals = file.indexOf(u'=');
        writeFile(dir.filePath(file.left(equals)), file.mid(equals + 1).toUtf8(),
                  open ? Private | QFileDevice::ReadGroup | QFileDevice::ReadOther : Private);
    }
    const QString settings = dir.filePath(u"netlark.ini"_s);
    writeEntries(settings, entries + QStringList{u"Settings/FTPHost=ftp.example.org"_s});

    const TSettings s = load(settings, dir.filePath(u"cred"_s));
    const TSecret* secret = findSecret(s, u"Settings", u"FTPPass");
    // There is a record even when no password is given at all; its source is then None. The check
    // also ends the test before a null pointer is used.
    QVERIFY(secret);
    QCOMPARE(int(secret->source), source);
    // Whenever a row expects a problem, the value must be empty: a doubtful password is not used.
    QCOMPARE(s.FTPPass, value);
    if (problem.isEmpty())
        QCOMPARE(secret->problem, QString());
    else
        QVERIFY2(secret->problem.contains(problem), qPrintable(secret->problem));
    // The question asked for a whole run must give the same text as the record, and nothing when
    // the record has no problem.
    QCOMPARE(secretProblem(s, TFieldUse::Run).value_or(QString()), secret->problem);
    // The password is never part of where it came from.
    QVERIFY(!secretSourceText(*secret).contains(u"geheim"_s));
}

void SecretsTest::fileOfAnotherUser() {
    // Only root may give a file away, so the test is skipped for everyone else.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    QTemporaryDir dir;
    const QString pw = dir.filePath(u"pw"_s);
    writeFile(pw, "geheim\n", Private);
    // The mode stays 0600 and root could still read the file, so the refusal expected below must
    // come from comparing the owner, not from a failed open.
    QCOMPARE(::chown(QFile::encodeName(pw).constData(), 65534, 65534), 0);
    const QString settings = dir.filePath(u"netlark.ini"_s);
    writeEntries(settings, {u"SendMail/AuthPwFile="_s + pw});
    const TSettings s = load(settings, {});
    const TSecret* secret = findSecret(s, u"SendMail", u"AuthPw");
    QVERIFY(secret);
    QCOMPARE(int(secret->source), int(TSecretSource::File));
    QVERIFY2(secret->problem.contains(u"gehört nicht dem Benutzer"_s), qPrintable(secret->problem));
    QCOMPARE(s.Mail.AuthPw, QString());
}

void SecretsTest::targetCredentialName() {
    // In [Settings] the key alone names the credential; for Target3 the section goes in front with
    // a dot, so the same key in two sections does not clash.
    QCOMPARE(credentialName(u"Settings"_s, u"FTPPass"_s), u"FTPPass"_s);
    QCOMPARE(credentialName(u"Target3"_s, u"Token"_s), u"Target3.Token"_s);
    QTemporaryDir dir;
    writeFile(dir.filePath(u"Target3.Token"_s), "t0k3n", Private);
    // This file is never written. The settings are empty, which leaves the credential as the only
    // source.
    const IniFile ini(dir.filePath(u"netlark.ini"_s));
    // `readSecret` is called directly with its folders, so the environment plays no part here.
    const TSecretRead read =
        readSecret(ini, u"Target3"_s, u"Token"_s, dir.path(), dir.path(), false);
    QCOMPARE(int(read.secret.source), int(TSecretSource::Credential));
    QCOMPARE(read.value, u"t0k3n"_s);
}

// A password read from elsewhere never lands in the settings file, and one that
// could not be read does not wipe the stored one.
void SecretsTest::savingLeavesOutsidePasswordsOut() {
    QTemporaryDir dir;
    writeFile(dir.filePath(u"pw"_s), "geheim\n", Private);
    writeFile(dir.filePath(u"mailpw"_s), "mailgeheim\n", Private);
    const QString settings = dir.filePath(u"netlark.ini"_s);
    // Both passwords come from files beside the settings file, and mail with login is switched on
    // so that both are in use.
    writeEntries(settings,
                 {u"Settings/FTPUser=lark"_s, u"Settings/FTPPassFile=pw"_s, u"Settings/eMail=1"_s,
                  u"SendMail/Auth=Auth"_s, u"SendMail/AuthPwFile=mailpw"_s});
    TSettings s = load(settings, {});
    QCOMPARE(s.FTPPass, u"geheim"_s);
    QCOMPARE(s.Mail.AuthPw, u"mailgeheim"_s);
    // With a user in the history, saving has an entry to write in [Hosts], a second place where
    // the password could end up; the check of FTPPass1 further down looks there.
    s.FTPUserHistory = {u"lark"_s};
    QVERIFY(SaveSettings(settings, s));
    // If the file can't be opened the result is empty. The first check below would then pass, but
    // the second fails, as it needs the two file keys.
    const QByteArray written = [&] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // The equals sign matters: without it FTPPassFile would match as well. FTPPass1 does not
    // match, hence its own check.
    QVERIFY2(!written.contains("FTPPass=") && !written.contains("AuthPw="), written.constData());
    QVERIFY2(written.contains("FTPPassFile=pw") && written.contains("AuthPwFile=mailpw"),
             written.constData());
    QCOMPARE(IniFile(settings).readString(u"Hosts", u"FTPPass1", {}), QString());
    // The reference to the file survived the saving, so a fresh load still gets the password.
    QCOMPARE(load(settings, {}).FTPPass, u"geheim"_s);

    // Given twice: the stored password stays for the user to choose.
    const QString stored = ScramblePassword(u"alt"_s);
    // The entry joins those already in the file, so FTPPass and FTPPassFile now both stand in
    // [Settings].
    writeEntries(settings, {u"Settings/FTPPass="_s + stored});
    s = load(settings, {});
    QVERIFY(secretProblem(s, TFieldUse::Upload));
    // The loaded password is empty because of the conflict. Writing that back would erase the
    // stored one, so the key has to keep its old text, compared here in scrambled form.
    QVERIFY(SaveSettings(settings, s));
    QCOMPARE(IniFile(settings).readString(u"Settings", u"FTPPass", {}), stored);
}

void SecretsTest::problemsOfARun() {
    QTemporaryDir dir;
    const QString settings = dir.filePath(u"netlark.ini"_s);
    // The password file named here does not exist, so the record has a problem from the start; the
    // checks below ask when that problem matters.
    writeEntries(settings, {u"SendMail/AuthPwFile=fehlt"_s, u"SendMail/Auth=Auth"_s});
    TSettings s = load(settings, {});
    // A mail that is not sent, or sent without logging in, reads no password.
    QVERIFY(!secretProblem(s, TFieldUse::Run));
    // Changed in memory without loading again: `secretProblem` weighs the recorded problem against
    // the settings as they are at the call.
    s.eMail = true;
    QVERIFY(secretProblem(s, TFieldUse::Run));
    QVERIFY(secretProblem(s, TFieldUse::Mail));
    // Asking for the address sends no mail, so the missing mail password must not stop it.
    QVERIFY(!secretProblem(s, TFieldUse::AddressQuery));
    // Mail stays on, but without a login the password isn't needed and the run is free to go.
    s.Mail.Auth = u"no"_s;
    QVERIFY(!secretProblem(s, TFieldUse::Run));
}

QTEST_GUILESS_MAIN(SecretsTest)
#include "secrets_test.moc"
