// The core's status messages as the window shows them: level filter, marks
// and colours, time stamps, the status bar, trimming of the list, the error
// box; and the log file as the window's settings switch it.
#include "gui/FormFixture.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextLayout>

// The tests hand messages to the core and read what the window makes of them. The first character
// of a message is its kind, "+" for progress and "-" for a failure, and is cut off before the text
// is shown. List, status bar and log follow different rules for what they take. Boxes are queued,
// so a test must let posted events run before it counts them.
class FormStatusTest : public QObject {
    Q_OBJECT
private slots:
    void levelFilter_data();
    void levelFilter();
    void lineFormatAndColour_data();
    void lineFormatAndColour();
    void listKeepsAtMost245Lines();
    void logFileAppendsListedLines();
    void unwritableLogIsSkipped();
    void errorBox_data();
    void errorBox();
    void errorBoxEndsWithTheHint_data();
    void errorBoxEndsWithTheHint();
    void errorBoxesInOrder();
    void closeShowsTheBoxesStillDue();
    void clearButtonEmptiesOnlyTheList();
    void errorCheckBoxFollowsClicks();
    void longLinesShowWhole();
};

// The row names read "level at threshold". A message is listed when its level is not above the
// threshold: 2 at 2 is listed, 3 at 2 is not.
void FormStatusTest::levelFilter_data() {
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("listed");
    QTest::newRow("0 at 0") << 0 << 0 << true;
    QTest::newRow("4 at 0") << 0 << 4 << false;
    QTest::newRow("2 at 2") << 2 << 2 << true;
    QTest::newRow("3 at 2") << 2 << 3 << false;
    QTest::newRow("4 at 4") << 4 << 4 << true;
}

void FormStatusTest::levelFilter() {
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(bool, listed);
    FormFixture f;
    f.form->EdLevel->setValue(threshold);
    f.form->CbLog->setChecked(true);
    // Empties the list of anything written so far, since the next check compares the whole list
    // and not just its end.
    f.form->BtnClearClick();
    f.core->AddStatusMsg(level, QStringLiteral("+Fortschritt"));
    QCOMPARE(f.listLines(), listed ? QStringList{"Fortschritt"} : QStringList{});
    // The status bar shows every message, whatever its level.
    QVERIFY(f.form->StatusText->text().endsWith(QStringLiteral("] Fortschritt")));
    // The log file takes the same lines as the list, so one expected value serves both. The
    // searched word is plain ASCII, so the encoding of the file does not matter.
    const QByteArray log = f.readFile(QFileInfo(f.core->FLog->FileName()).fileName());
    QCOMPARE(log.contains("Fortschritt"), listed);
}

void FormStatusTest::lineFormatAndColour_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("red");
    QTest::newRow("progress") << "+Seitengenerierung ausgeführt"
                              << "Seitengenerierung ausgeführt" << false;
    QTest::newRow("failure") << "-FTP-Login gescheitert"
                             << "FTP-Login gescheitert" << true;
    // The colour follows the leading sign and not the wording: this text says "gescheitert" but is
    // marked as progress, so it must not be red.
    QTest::newRow("problem marked as progress")
        << "+POP3-Check gescheitert: Passwort falsch"
        << "POP3-Check gescheitert: Passwort falsch" << false;
    // Only a leading "+" makes a message progress, so a text without any sign counts as a failure.
    QTest::newRow("empty text is a failure") << ""
                                             << "" << true;
}

void FormStatusTest::lineFormatAndColour() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, red);
    FormFixture f;
    // Switched off so that the failure rows only write to the list and queue no error box.
    f.core->FReportErrors = false;
    f.core->AddStatusMsg(0, text);
    // The list is a text document with one block per message, so the last block is the message
    // just added.
    const QTextBlock last = f.form->List->document()->lastBlock();
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QVERIFY2(stamp.match(last.text()).hasMatch(), qPrintable(last.text()));
    // The stamp "[hh:mm:ss] " takes 11 characters: two brackets, eight for the time and a blank.
    // The text proper starts after them.
    QCOMPARE(last.text().mid(11), shown);
    if (!shown.isEmpty()) {
        // Other lines keep the palette's text colour (form_colours checks the contrast).
        const QTextCharFormat format = last.begin().fragment().charFormat();
        // The property exists only if a colour was set for the text. A line in the palette's
        // colour has none, so this tells "no colour of its own" from "set to the usual colour".
        QCOMPARE(format.hasProperty(QTextFormat::ForegroundBrush), red);
        // Only the hue is compared, so the shade may vary with the palette. Hue 0 is red, while
        // grey or black would give -1.
        if (red)
            QCOMPARE(format.foreground().color().hslHue(), 0);
    }
}

// Trimming works in batches. The list may grow to 245 lines, and the line after that cuts it back
// to 220, so the next trim is due only after 25 more lines have filled it up again.
void FormStatusTest::listKeepsAtMost245Lines() {
    FormFixture f;
    // The list must start empty, or the numbers in the lines would not match their positions.
    f.form->BtnClearClick();
    for (int i = 1; i <= 245; ++i)
        f.core->AddStatusMsg(0, QStringLiteral("+Zeile %1").arg(i));
    QCOMPARE(f.listLines().size(), 245);
    f.core->AddStatusMsg(0, QStringLiteral("+Zeile 246"));
    const QStringList lines = f.listLines();
    // 246 lines less 220 leaves 26 to drop. The oldest go first, so "Zeile 27" is now at the top
    // and the line that caused the trim is kept at the end.
    QCOMPARE(lines.size(), 220);
    QCOMPARE(lines.first(), QStringLiteral("Zeile 27"));
    QCOMPARE(lines.last(), QStringLiteral("Zeile 246"));
}

void FormStatusTest::logFileAppendsListedLines() {
    FormFixture f;
    const QString logName = QFileInfo(f.core->FLog->FileName()).fileName();
    // The name carries month and day: on 4 January it is Lark0104.log.
    QCOMPARE(logName, QStringLiteral("Lark") +
                          QDate::currentDate().toString(QStringLiteral("MMdd")) +
                          QStringLiteral(".log"));
    f.form->CbLog->setChecked(true);
    f.core->AddStatusMsg(0, QStringLiteral("+Größe geprüft"));
    f.core->AddStatusMsg(0, QStringLiteral("+zweite Zeile"));
    // Switching the log off must take effect for the very next message, which is then missing from
    // the file.
    f.form->CbLog->setChecked(false);
    f.core->AddStatusMsg(0, QStringLiteral("+nicht im Log"));

    const QList<QByteArray> lines = f.readFile(logName).split('\n');
    QCOMPARE(lines.size(), 3); // two lines, each ended by CR LF
    // The literal is split because a hex escape takes in every hex digit that follows. Without the
    // breaks the "e" after \xdf and the "f" after \xfc would become part of the escape.
    QVERIFY(lines[0].endsWith("] Gr\xf6\xdf"
                              "e gepr\xfc"
                              "ft\r")); // Windows-1252
    QVERIFY(lines[1].endsWith("] zweite Zeile\r"));
    QVERIFY(lines[2].isEmpty());
}

void FormStatusTest::unwritableLogIsSkipped() {
    FormFixture f;
    // A plain file stands where the log path needs a directory, so the log cannot be created under
    // any user account. Removing write permission would not stop an administrator.
    f.writeFile(QStringLiteral("file"), "x");
    f.core->FLog->SetFileName(f.path(QStringLiteral("file/Lark.log")));
    f.form->CbLog->setChecked(true);
    f.core->AddStatusMsg(0, QStringLiteral("+trotzdem gelistet"));
    // A log that cannot be written must not keep the message from the list.
    QCOMPARE(f.listLines().constLast(), QStringLiteral("trotzdem gelistet"));
}

// A box needs three things at once: reporting switched on, a failure sign and a level not above
// the threshold. The rows without a box each break one of these and meet the other two.
void FormStatusTest::errorBox_data() {
    QTest::addColumn<bool>("report");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("box");
    const QString refused = QStringLiteral("127.0.0.1:21: Verbindung abgelehnt");
    QTest::newRow("failure, reporting") << true << 0 << 0 << "-kein FTP-Host eingetragen"
                                        << "" << true;
    QTest::newRow("failure, not reporting") << false << 4 << 0 << "-kein FTP-Host eingetragen"
                                            << "" << false;
    // Level 2 is above threshold 1, so there is no box although reporting is on. The next row
    // raises the threshold to 2 and gets one.
    QTest::newRow("failure above the level") << true << 1 << 2 << "-Mailversand gescheitert: x"
                                             << "" << false;
    QTest::newRow("mail failure at its level") << true << 2 << 2 << "-Mailversand gescheitert: x"
                                               << "" << true;
    QTest::newRow("progress line") << true << 4 << 2 << "+POP3-Check gescheitert: x"
                                   << "" << false;
    // One box for the failure and the line that says what happened.
    QTest::newRow("failure with its detail")
        << true << 0 << 0 << "-FTP-Login gescheitert" << refused << true;
    QTest::newRow("failure with its detail, not reporting")
        << false << 0 << 0 << "-FTP-Login gescheitert" << refused << false;
    QTest::newRow("failure with its detail, above the level")
        << true << 1 << 2 << "-Mailversand gescheitert: x" << refused << false;
}

void FormStatusTest::errorBox() {
    QFETCH(bool, report);
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    QFETCH(bool, box);
    FormFixture f;
    f.form->EdLevel->setValue(threshold);
    f.core->FReportErrors = report;
    // Drops anything recorded while the form was set up, so the counts below belong to this
    // failure alone.
    f.boxes.clear();
    f.core->AddFailure(level, text, detail);
    // Not while the core reports: the box shows from the event loop.
    QVERIFY(f.boxes.isEmpty());
    // Delivers the queued call that shows the box, without waiting in a full event loop. In the
    // rows without a box it shows that nothing was queued.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.boxes.size(), box ? 1 : 0);
    // Builds the expected text from the row: the sign is cut off, and a detail follows on a line
    // of its own. "-FTP-Login gescheitert" with a detail gives two lines, without one it gives
    // one.
    const QString shown = detail.isEmpty() ? text.mid(1) : text.mid(1) + u'\n' + detail;
    if (box) {
        QCOMPARE(f.boxes[0].kind, MessageBox::Kind::Error);
        QCOMPARE(f.boxes[0].caption, QStringLiteral("Fehler"));
        // The dot has to match line breaks as well, since the captured part runs over two lines
        // when there is a detail.
        static const QRegularExpression body(
            QStringLiteral("^Netlark gescheitert!\n\nFehler: \\[\\d\\d:\\d\\d:\\d\\d\\] (.*)$"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto match = body.match(f.boxes[0].text);
        QVERIFY2(match.hasMatch(), qPrintable(f.boxes[0].text));
        QCOMPARE(match.captured(1), shown);
    }
    // The detail is listed under its failure whether a box shows or not.
    if (level <= threshold)
        QCOMPARE(f.listLines().mid(f.listLines().size() - shown.count(u'\n') - 1),
                 shown.split(u'\n'));
}

// A detail may end with a hint set off by a spaced dash. In the box the dash goes and the hint
// gets a line of its own.
void FormStatusTest::errorBoxEndsWithTheHint_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QStringList>("box"); // the lines after "Fehler: " and the time
    const QString peer = QStringLiteral("127.0.0.1:8443");
    // The hint itself contains a spaced dash. The box must still show it as one line, so the
    // detail is parted at the first such dash and not at the last.
    const QString speaksTls = QStringLiteral("der Server spricht TLS – https:// davorsetzen?");
    const QString quoted =
        peer + QStringLiteral(": Antwort des Servers: \"HTTP/1.1 400 Bad Request\"");
    QTest::newRow("plain request to a TLS port")
        << "-Adressquelle antwortet mit HTTP 400" << quoted + " – " + speaksTls
        << QStringList{"Adressquelle antwortet mit HTTP 400", quoted, speaksTls};
    const QString trust =
        QStringLiteral("dem Aussteller über \"CA-Datei\" in den Einstellungen vertrauen (CAFile)?");
    QTest::newRow("unknown authority")
        << "-Mailversand gescheitert: Zertifikat ungültig: unbekannter Aussteller"
        << peer + ": Zertifikat abgelehnt – " + trust
        << QStringList{"Mailversand gescheitert: Zertifikat ungültig: unbekannter Aussteller",
                       peer + ": Zertifikat abgelehnt", trust};
    // Without a dash the detail stays one line, and the box has two lines in all.
    QTest::newRow("no hint") << "-FTP-Login gescheitert" << peer + ": Verbindung abgelehnt"
                             << QStringList{"FTP-Login gescheitert",
                                            peer + ": Verbindung abgelehnt"};
}

// The hint, what to do next, is the box's last line; the list keeps the
// detail line whole.
void FormStatusTest::errorBoxEndsWithTheHint() {
    QFETCH(QString, text);
    QFETCH(QString, detail);
    QFETCH(QStringList, box);
    FormFixture f;
    f.core->FReportErrors = true;
    f.boxes.clear();
    f.core->AddFailure(0, text, detail);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.boxes.size(), 1);
    static const QRegularExpression body(
        QStringLiteral("^Netlark gescheitert!\n\nFehler: \\[\\d\\d:\\d\\d:\\d\\d\\] (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto match = body.match(f.boxes[0].text);
    QVERIFY2(match.hasMatch(), qPrintable(f.boxes[0].text));
    // Splitting the captured text into lines checks the order as well: failure, detail, then the
    // hint if there is one.
    QCOMPARE(match.captured(1).split(u'\n'), box);
    QCOMPARE(f.listLines().mid(f.listLines().size() - 2), (QStringList{text.mid(1), detail}));
}

// Each failure has its box, in the order they came, also when one comes while
// a box is open; each box closed activates the window again.
void FormStatusTest::errorBoxesInOrder() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    f.core->FReportErrors = true;
    // Holds the countdown found at the moment each box opens, which shows whether the window was
    // activated since the box before.
    QList<qint32> countdowns;
    // This takes the place of the fixture's own responder, so it has to record the boxes itself.
    MessageBox::setResponder([&](const MessageBox::Request& request) {
        f.boxes.append(request);
        countdowns.append(f.core->FCountdown);
        if (f.boxes.size() == 1)
            f.core->AddStatusMsg(0, QStringLiteral("-drei"));
        // Raises the count again while the box is open, so that the activation after it has
        // something to shorten: 7 goes down to 2.
        f.core->FCountdown = 7;
        return true;
    });
    f.core->AddStatusMsg(0, QStringLiteral("-eins"));
    f.core->AddStatusMsg(0, QStringLiteral("+kein Fehler"));
    f.core->AddStatusMsg(0, QStringLiteral("-zwei"));
    QVERIFY(f.boxes.isEmpty());
    // Set after the messages and before the event loop runs, so the first box is the only one to
    // find 7.
    f.core->FCountdown = 7;
    QTRY_COMPARE(f.boxes.size(), 3);
    QStringList shown;
    // The last word of each text identifies its failure. The progress message between them must be
    // missing here.
    for (const MessageBox::Request& request : std::as_const(f.boxes))
        shown << request.text.section(u' ', -1);
    QCOMPARE(shown, (QStringList{"eins", "zwei", "drei"}));
    // The window was active again before the next box: two ticks to the check.
    QCOMPARE(countdowns, (QList<qint32>{7, 2, 2}));
    // The window is activated after the last box as well, so the 7 set inside it has also become
    // 2.
    QCOMPARE(f.core->FCountdown, 2);
}

// Failures of the close itself show before the program ends.
void FormStatusTest::closeShowsTheBoxesStillDue() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.core->FReportErrors = true;
    f.core->AddStatusMsg(0, QStringLiteral("-vor dem Schließen"));
    QSignalSpy closed(f.form.get(), &TFrmLark::closed);
    // No events have run since the failure was added, so a box recorded now was shown by the close
    // itself and not by the queue.
    f.form->FormCloseQuery();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes[0].text.endsWith(QStringLiteral("vor dem Schließen")));
    // Its queued turn finds it shown.
    QCoreApplication::sendPostedEvents();
    // The queued call is still delivered after the close. The count stays at one, so a box shown
    // early is not shown a second time.
    QCOMPARE(f.boxes.size(), 1);
}

void FormStatusTest::clearButtonEmptiesOnlyTheList() {
    FormFixture f;
    f.core->AddStatusMsg(0, QStringLiteral("+eins"));
    f.form->BtnClear->click();
    QVERIFY(f.listLines().isEmpty());
    // The status bar keeps the latest message although the list is now empty.
    QVERIFY(f.form->StatusText->text().endsWith(QStringLiteral("eins")));
}

void FormStatusTest::errorCheckBoxFollowsClicks() {
    FormFixture f;
    QVERIFY(!f.core->FSettingsChanged);
    f.form->CbErr->click();
    // A click changes two values, the core's working flag and the stored setting. If only one
    // followed, reporting would differ from what is saved.
    QVERIFY(f.core->FReportErrors);
    QVERIFY(f.core->Settings().ShowErr);
    QVERIFY(f.core->FSettingsChanged);
    f.form->CbErr->click();
    QVERIFY(!f.core->FReportErrors);
    QVERIFY(!f.core->Settings().ShowErr);
}

// A long warning wraps in the list instead of hiding behind a scroll bar; the
// status bar cuts it but keeps it whole in its tip.
void FormStatusTest::longLinesShowWhole() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    // Taken before the message, so that the last check can tell whether the long text widened the
    // window.
    const int width = f.form->width();
    // The 400 letters in a row contain no blank, so wrapping at word ends would not be enough: the
    // list must also break inside a word.
    const QString text = QStringLiteral("Warnung: ") + QString(40, u'x').repeated(10) +
                         QStringLiteral(" das Ende zählt");
    f.core->AddStatusMsg(0, u'+' + text);
    const QTextBlock last = f.form->List->document()->lastBlock();
    QCOMPARE(last.text().mid(11), text);
    QVERIFY(last.layout()->lineCount() > 1);
    // A maximum of 0 means there is nothing to scroll to sideways, so the whole line fits the
    // width.
    QCOMPARE(f.form->List->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(f.form->StatusText->toolTip().mid(11), text);
    // The long text in the status bar must not push the window wider, as a label that asks for its
    // full text width would.
    QCOMPARE(f.form->width(), width);
}

QTEST_MAIN(FormStatusTest)
#include "form_status.moc"
