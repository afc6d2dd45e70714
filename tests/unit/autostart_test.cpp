// The autostart entry on a scratch home: written, read back, recognised, removed.
#include "core/platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each test works on a real entry file below a temporary home. initTestCase() points the
// environment there before the first call into Autostart, and cleanup() removes the entry after
// each test and data row, so no row sees the file of another. The tests write through enable() or
// writeEntry() and judge by the file's text, by execArguments() and by isEnabled().
class AutostartTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

    // The folder is deliberately not called .config, so an entry placed by XDG_CONFIG_HOME can be
    // told from one placed by the fallback below HOME.
    QString configHome() const { return home.path() + QStringLiteral("/config"); }
    QString entryPath() const {
        return configHome() + QStringLiteral("/autostart/netlark.desktop");
    }
    // Gives the raw value of the first Exec line, with quotes and escapes still in it. A file that
    // is missing or has no such line gives an empty array.
    static QByteArray execLine(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("Exec="))
                return line.mid(5);
        return {};
    }
    void writeEntry(const QByteArray& text) {
        QDir().mkpath(QFileInfo(entryPath()).absolutePath());
        QFile file(entryPath());
        // A failing check here only leaves this helper, not the test that called it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        // These variables hold for the whole process and keep the tests away from the entry of the
        // user who runs them.
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    }
    // The result is ignored, since several tests leave no entry behind.
    void cleanup() { QFile::remove(entryPath()); }

    void entryFollowsConfigHome() {
        QCOMPARE(Autostart::entryFile(), entryPath());
        // Without the variable the entry belongs in .config below the home. It is set again
        // afterwards because the other tests look below configHome().
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(Autostart::entryFile(),
                 home.path() + QStringLiteral("/.config/autostart/netlark.desktop"));
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    }

    void enableWritesExec_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/usr/bin/netlark"
                               << "" << QByteArray("/usr/bin/netlark");
        QTest::newRow("config") << "/usr/bin/netlark"
                                << "/home/u/netlark.ini"
                                << QByteArray("/usr/bin/netlark --config /home/u/netlark.ini");
        // Each path is quoted separately, so the blanks stay inside one argument and --config
        // remains a word of its own.
        QTest::newRow("spaces") << "/opt/Net Lark/netlark"
                                << "/home/u/Meine Seiten/a b.ini"
                                << QByteArray("\"/opt/Net Lark/netlark\" --config "
                                              "\"/home/u/Meine Seiten/a b.ini\"");
        // In quotes " ` $ \ take a backslash, which the value's own escaping
        // doubles; % is doubled as it would start a field code.
        QTest::newRow("reserved") << "/opt/x/netlark"
                                  << "/home/u/\"$HOME\"\\100%.ini"
                                  << QByteArray(
                                         "/opt/x/netlark --config "
                                         "\"/home/u/\\\\\"\\\\$HOME\\\\\"\\\\\\\\100%%.ini\"");
        // Letters outside ASCII are written as UTF-8 and need no quotes.
        QTest::newRow("umlaut") << "/opt/x/netlark"
                                << "/home/jörg/netlark.ini"
                                << QByteArray("/opt/x/netlark --config /home/jörg/netlark.ini");
    }
    void enableWritesExec() {
        QFETCH(QString, program);
        QFETCH(QString, settings);
        QVERIFY(Autostart::enable(program, settings));
        QTEST(execLine(entryPath()), "exec");
        // What a desktop reads back is what was given.
        QStringList expected{program};
        // An empty settings path must leave out the option as well, not only its value.
        if (!settings.isEmpty())
            expected << QStringLiteral("--config") << settings;
        QCOMPARE(Autostart::execArguments(QString::fromUtf8(execLine(entryPath()))), expected);
        QVERIFY(Autostart::isEnabled(program));

        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // The checks above have already passed at this point, so a machine without the validator
        // only loses the one below.
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QProcess check;
        check.start(validator, {entryPath()});
        QVERIFY(check.waitForFinished());
        // Any output counts as a failure, even with exit code 0.
        QVERIFY2(check.exitCode() == 0 && check.readAll().isEmpty(), check.readAll().constData());
    }

    void disableRemoves() {
        QVERIFY(Autostart::enable(QStringLiteral("/usr/bin/netlark"), QString()));
        QVERIFY(QFileInfo::exists(entryPath()));
        QVERIFY(Autostart::disable());
        QVERIFY(!QFileInfo::exists(entryPath()));
        // Also covers the state without any entry file, which must read as not enabled.
        QVERIFY(!Autostart::isEnabled(QStringLiteral("/usr/bin/netlark")));
        QVERIFY(Autostart::disable()); // nothing to remove is no failure
    }

    void enableFailsWhenFolderCannotBeMade() {
        // A file where the autostart folder belongs.
        QVERIFY(QDir(configHome() + QStringLiteral("/autostart")).removeRecursively());
        // When this test runs alone, nothing has made this folder yet, and the blocking file needs
        // it.
        QDir().mkpath(configHome());
        // A plain file in this place stops the folder from being made even for root, whom missing
        // permissions would not stop.
        QFile blocker(configHome() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!Autostart::enable(QStringLiteral("/usr/bin/netlark"), QString()));
        QVERIFY(!Autostart::isEnabled(QStringLiteral("/usr/bin/netlark")));
        // Removed so that later tests can make the folder here again.
        QVERIFY(blocker.remove());
    }

    void stateDetection_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        // The common part has no Exec line; rows add their own, and the last one does without.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Netlark\n";
        QTest::newRow("ours") << head + "Exec=/usr/bin/netlark\n" << true;
        // Only the program decides, so arguments after it do not matter.
        QTest::newRow("ours with a settings file")
            << head + "Exec=/usr/bin/netlark --config /tmp/a.ini\n"
            << true;
        QTest::newRow("ours, quoted") << head + "Exec=\"/usr/bin/netlark\"\n" << true;
        QTest::newRow("another copy") << head + "Exec=/opt/netlark/netlark\n" << false;
        // The whole path must match: the wanted path is merely the beginning of this one.
        QTest::newRow("another program") << head + "Exec=/usr/bin/netlarkd\n" << false;
        // The program matches, but the Hidden key switches the entry off.
        QTest::newRow("switched off") << head + "Exec=/usr/bin/netlark\nHidden=true\n" << false;
        QTest::newRow("switched off by GNOME")
            << head + "Exec=/usr/bin/netlark\nX-GNOME-Autostart-enabled=false\n"
            << false;
        // An Exec line counts only inside the [Desktop Entry] group, which has none here.
        QTest::newRow("Exec of another group")
            << head + "[Desktop Action x]\nExec=/usr/bin/netlark\n"
            << false;
        QTest::newRow("no Exec") << head << false;
    }
    void stateDetection() {
        QFETCH(QByteArray, entry);
        writeEntry(entry);
        QTEST(Autostart::isEnabled(QStringLiteral("/usr/bin/netlark")), "enabled");
    }
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "autostart_test.moc"
