// The program's own date and time texts are German whatever locale the system
// runs under; the mail's Date: header keeps the form mail requires.
#include "core/CoreFixture.h"
#include "core/mail/MailEncoding.h"
#include "core/pages/PageGen.h"
#include "core/platform/DateTexts.h"
#include "core/platform/TextLines.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// Checks date and time texts by running this same test binary again as a child process with a
// changed locale environment. The parent slot hands the child an output path through an
// environment variable; the child writes one text per line to that file, and the parent compares
// the lines by position. The order in which the child appends texts is therefore a contract with
// the parent's indices. Without the variable the child slot skips itself.
const char* const ChildOutput = "NETLARK_DATE_TEXTS_OUT";
// Cleared before a row's own settings go in. LC_ALL outranks LC_TIME, and LC_TIME outranks LANG,
// so one inherited value could mask the row under test.
const QStringList LocaleVariables = {u"LC_ALL"_s, u"LC_TIME"_s, u"LC_MESSAGES"_s, u"LANG"_s,
                                     u"LANGUAGE"_s};

} // namespace

class DateTextsTest : public QObject {
    Q_OBJECT
private slots:
    void germanUnderAnyLocale_data();
    void germanUnderAnyLocale();
    // The texts as a program started under the given locale makes them.
    void childWritesTexts();
};

void DateTextsTest::germanUnderAnyLocale_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("LANG=C") << QStringList{u"LANG=C"_s};
    QTest::newRow("LANG=en_US.UTF-8") << QStringList{u"LANG=en_US.UTF-8"_s};
    QTest::newRow("LC_ALL=en_US.UTF-8 over a German LC_TIME")
        << QStringList{u"LC_ALL=en_US.UTF-8"_s, u"LC_TIME=de_DE.UTF-8"_s};
    QTest::newRow("LC_ALL=C") << QStringList{u"LC_ALL=C"_s};
    QTest::newRow("LC_TIME=fr_FR.UTF-8")
        << QStringList{u"LC_TIME=fr_FR.UTF-8"_s, u"LANG=C.UTF-8"_s};
    QTest::newRow("LC_TIME=de_DE.UTF-8")
        << QStringList{u"LC_TIME=de_DE.UTF-8"_s, u"LANG=C.UTF-8"_s};
}

void DateTextsTest::germanUnderAnyLocale() {
    QFETCH(QStringList, environment);
    peers::TestDir dir;
    const QString output = dir.filePath(u"texts.txt"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : LocaleVariables)
        env.remove(name);
    // Splits at the first equals sign: LANG=en_US.UTF-8 becomes the name LANG and the value
    // en_US.UTF-8.
    for (const QString& setting : environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    env.insert(QString::fromLatin1(ChildOutput), output);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Qt Test takes a slot name as argument and runs only that slot, so the child does not start
    // children of its own.
    child.start(QCoreApplication::applicationFilePath(), {u"childWritesTexts"_s});
    QVERIFY(child.waitForFinished(30000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());

    const QStringList texts = QString::fromUtf8(dir.readFile(u"texts.txt"_s)).split(u'\n');
    // Seven weekdays, short date, time, page line, mail date, date field, today's date and the
    // first list line make 14.
    QCOMPARE(texts.size(), 14);
    QCOMPARE(texts.mid(0, 7), (QStringList{u"21.12.26 (Montag)"_s, u"22.12.26 (Dienstag)"_s,
                                           u"23.12.26 (Mittwoch)"_s, u"24.12.26 (Donnerstag)"_s,
                                           u"25.12.26 (Freitag)"_s, u"26.12.26 (Samstag)"_s,
                                           u"27.12.26 (Sonntag)"_s}));
    QCOMPARE(texts[7], u"02.03.27"_s);
    QCOMPARE(texts[8], u"09:05"_s);
    QCOMPARE(texts[9], u"<SMALL>02.03.27, 09:05</SMALL></DIV>"_s);
    // Mail requires English names in its Date: header.
    QCOMPARE(texts[10], u"Tue, 02 Mar 2027 09:05:07 +0100"_s);

    // The running program's date field (also the pages' and the mail's %Date%).
    static const QRegularExpression field(
        u"^(\\d\\d\\.\\d\\d\\.\\d\\d) \\((Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag|"
        "Sonntag)\\)$"_s);
    const auto match = field.match(texts[11]);
    QVERIFY2(match.hasMatch(), qPrintable(texts[11]));
    // The child writes today's date beside the field, so the parent needs no clock of its own.
    QCOMPARE(match.captured(1), texts[12]);
    QCOMPARE(texts[13], u"Netlark gestartet am "_s + texts[12]);
}

void DateTextsTest::childWritesTexts() {
    const QString output = qEnvironmentVariable(ChildOutput);
    if (output.isEmpty())
        QSKIP("runs as the child of germanUnderAnyLocale");
    // A program may also have set another default; the texts must not follow it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    QStringList texts;
    for (int day = 21; day <= 27; ++day)
        texts << longDateText(QDate(2026, 12, day));
    // A fixed offset of 3600 seconds gives +0100 on any machine. One-digit day, month and hour
    // show the zero padding: 02.03.27 and 09:05.
    const QDateTime moment(QDate(2027, 3, 2), QTime(9, 5, 7), QTimeZone(3600));
    texts << shortDateText(moment) << timeText(moment);
    texts << QString::fromLatin1(
        splitLines(joinLines(fillLines(offlinePage(), offlinePageValues(moment)))).at(3));
    texts << QString::fromLatin1(FormatMailDate(moment));

    CoreFixture f;
    texts << f.core->DateText() << QDate::currentDate().toString(u"dd.MM.yy");
    // With an empty list, value(0) yields an empty string instead of asserting, and the parent's
    // comparison fails.
    texts << f.listLines().value(0);
    QFile file(output);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // No line break follows the last text, so the parent's split gives no empty fifteenth entry.
    file.write(texts.join(u'\n').toUtf8());
}

QTEST_GUILESS_MAIN(DateTextsTest)
#include "date_texts_test.moc"
