// The form's page generation: the main page, the additional documents, the
// offline page and the additional pages dialog, on real files in the form's folder.
#include "FormFixture.h"
#include "LarkTimer.h"
#include "PageGen.h"
#include "TBProcs.h"
#include "TextLines.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

const QString WriteError = QStringLiteral("Schreibfehler bei lokaler temporärer Seite");

// A form ready to generate: every message listed from here on, the current data filled in.
void prepare(FormFixture& f) {
    f.form->EdLevel->setValue(4);
    f.form->EdIP->setText("1.2.3.4");
    f.form->EdDat->setText("21.12.24 (Samstag)");
    f.form->EdUhr->setText("14:05");
    f.form->BtnClearClick();
}

QList<QByteArray> writtenLines(const FormFixture& f, const QString& name) {
    return splitLines(f.readFile(name));
}

// Runs the action once the additional pages dialog is the modal window.
void whenDialogShows(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("DlgPages"));
        action(dialog);
    });
}

QLineEdit* dialogField(QWidget* dialog, int n) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("EdP%1").arg(n));
}

} // namespace

class PagesFormTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { TraySetAvailableForTests(std::nullopt); }

    void mainPageFromTemplate();
    void defaultPageWhenTemplateMissing();
    void emptyTemplate();
    void writeFailure_data();
    void writeFailure();
    void additionalDocuments_data();
    void additionalDocuments();
    void offlinePage_data();
    void offlinePage();
    void offlineWriteFailure();
    void pagesDialog_data();
    void pagesDialog();
};

void PagesFormTest::mainPageFromTemplate() {
    FormFixture f;
    prepare(f);
    f.writeFile("Online.htm", "<p>%IP% (%ip%)</p>\n%Date%\r%Time% \xe4\xfc\r\n");
    f.form->ScheduleStep(stGenerate, 500);
    QVERIFY(!f.form->BtnUpload->isEnabled());

    f.form->GeneratePages();

    QCOMPARE(f.readFile("temp.htm"),
             QByteArray("<p>1.2.3.4 (%ip%)</p>\r\n21.12.24 (Samstag)\r\n14:05 \xe4\xfc\r\n"));
    QVERIFY(f.form->BtnUpload->isEnabled());
    QCOMPARE(f.listLines().constLast(), QStringLiteral("Seitengenerierung ausgeführt"));
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stUpload));
    QCOMPARE(f.form->Timer->interval(), 750);
}

void PagesFormTest::defaultPageWhenTemplateMissing() {
    FormFixture f;
    prepare(f);
    f.form->FReportErrors = true;
    f.form->GeneratePages();

    const QList<QByteArray> page = writtenLines(f, "temp.htm");
    QCOMPARE(page.size(), 5);
    QCOMPARE(page[2], QByteArray("<H2><BR><a href=\"1.2.3.4\">1.2.3.4</a></H2>"));
    QCOMPARE(page[3], QByteArray("<SMALL>21.12.24 (Samstag), 14:05</SMALL></DIV>"));
    QCOMPARE(page[4], QByteArray("</BODY></HTML>"));
    QCOMPARE(f.listLines(),
             (QStringList{"'Online.htm' nicht gefunden", "Seitengenerierung ausgeführt"}));
    QVERIFY(f.boxes.isEmpty()); // progress, not a failure
    QVERIFY(f.form->BtnUpload->isEnabled());
}

void PagesFormTest::emptyTemplate() {
    FormFixture f;
    prepare(f);
    f.writeFile("Online.htm", {});
    f.writeFile("temp.htm", "old page\r\n");
    f.form->GeneratePages();
    QVERIFY(QFile::exists(f.path("temp.htm")));
    QCOMPARE(f.readFile("temp.htm"), QByteArray());
    QVERIFY(f.form->BtnUpload->isEnabled());
    QCOMPARE(f.form->Timer->tag(), int(stUpload));
}

void PagesFormTest::writeFailure_data() {
    QTest::addColumn<bool>("inTray");
    QTest::newRow("window visible") << false;
    QTest::newRow("hidden in the tray") << true;
}

void PagesFormTest::writeFailure() {
    QFETCH(bool, inTray);
    FormFixture f;
    prepare(f);
    TraySetAvailableForTests(true);
    f.writeFile("blocker", "a regular file");
    f.form->EdGen->setText(f.path("blocker/temp.htm"));
    f.form->FReportErrors = true;
    f.form->FAutoMode = true;
    f.form->ImageDot->show();
    if (inTray) {
        f.form->FInTray = true;
        f.form->EnterTray();
    }
    f.form->ScheduleStep(stGenerate, 500);

    f.form->GeneratePages();

    QCOMPARE(f.listLines().constLast(), WriteError);
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes[0].text.contains(WriteError));
    QVERIFY(!f.form->BtnUpload->isEnabled());
    // No step: the timer is off and keeps the pending one.
    QVERIFY(!f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stGenerate));
    if (inTray) {
        QVERIFY(TrayIconFind(f.form.get(), 0));
        QCOMPARE(TrayIconFind(f.form.get(), 0)->toolTip(), QStringLiteral("Netlark (Fehler)"));
    } else {
        QVERIFY(!f.form->ImageDot->isHidden()); // the dot does not change
    }
}

void PagesFormTest::additionalDocuments_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("failed");

    // Templates present: v1.htm, v3.htm, v4.htm.
    QTest::newRow("template 2 missing")
        << true
        << QStringList{"v1.htm", "v2.htm", "v3.htm", "", "", "e1.htm", "e2.htm", "e3.htm", "", ""}
        << QStringList{"e1.htm", "e3.htm"} << QStringList{"v2.htm"};
    QTest::newRow("box unticked") << false
                                  << QStringList{"v1.htm", "", "", "", "", "e1.htm", "", "", "", ""}
                                  << QStringList{} << QStringList{};
    QTest::newRow("all paths empty")
        << true << QStringList(10, QString()) << QStringList{} << QStringList{};
    QTest::newRow("incomplete pairs skipped silently")
        << true << QStringList{"v1.htm", "", "v3.htm", "", "", "", "e2.htm", "e3.htm", "", ""}
        << QStringList{"e3.htm"} << QStringList{};
    QTest::newRow("result not writable, the next pair still written")
        << true
        << QStringList{"v1.htm", "", "", "v4.htm", "", "blocker/e1.htm", "", "", "e4.htm", ""}
        << QStringList{"e4.htm"} << QStringList{"v1.htm"};
    QTest::newRow("two failures, in their order")
        << true << QStringList{"gone1.htm", "", "", "", "gone5.htm", "e1.htm", "", "", "", "e5.htm"}
        << QStringList{} << QStringList{"gone1.htm", "gone5.htm"};
}

void PagesFormTest::additionalDocuments() {
    QFETCH(bool, checked);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, written);
    QFETCH(QStringList, failed);
    FormFixture f;
    prepare(f);
    f.form->FReportErrors = true;
    for (const char* name : {"v1.htm", "v3.htm", "v4.htm"})
        f.writeFile(name, QByteArray(name) + " %Date%|%Time%|%IP%\n");
    f.writeFile("blocker", "a regular file");
    f.writeFile("Online.htm", "%IP%");
    f.form->CbPages->setChecked(checked);
    for (int i = 0; i < 10; ++i)
        f.form->FAddPages[i] = paths[i];

    f.form->GeneratePages();

    QStringList messages;
    for (const QString& line : f.listLines()) {
        if (line.startsWith("Zusatzseite"))
            messages.append(line);
    }
    QStringList expectedMessages;
    for (const QString& path : failed)
        expectedMessages.append("Zusatzseite '" + path +
                                "' nicht gefunden oder nicht zu schreiben");
    QCOMPARE(messages, expectedMessages);
    QCOMPARE(f.boxes.size(), failed.size());

    for (int i = 0; i < 5; ++i) {
        const QString result = paths[i + 5];
        if (result.isEmpty() || result.contains('/'))
            continue;
        if (written.contains(result)) {
            const QByteArray expected =
                paths[i].toLatin1() + " 21.12.24 (Samstag)|14:05|1.2.3.4\r\n";
            QCOMPARE(f.readFile(result), expected);
        } else {
            QVERIFY2(!QFile::exists(f.path(result)), qPrintable(result));
        }
    }
    // The main page comes after them in every case.
    QCOMPARE(f.readFile("temp.htm"), QByteArray("1.2.3.4\r\n"));
    QCOMPARE(f.listLines().constLast(), QStringLiteral("Seitengenerierung ausgeführt"));
}

void PagesFormTest::offlinePage_data() {
    QTest::addColumn<bool>("withTemplate");
    QTest::newRow("offline template") << true;
    QTest::newRow("built-in offline page") << false;
}

void PagesFormTest::offlinePage() {
    QFETCH(bool, withTemplate);
    FormFixture f;
    prepare(f);
    if (withTemplate)
        f.writeFile("Offline.htm", "Adresse: %IP%\n%Date% %Time%\n");
    f.form->FLastAddrs = {"1.2.3.4"};
    f.form->FChainRun = true;
    f.form->FAutoMode = true;
    f.form->FReportErrors = false;

    const QDateTime before = QDateTime::currentDateTime();
    f.form->BtnOfflineClick();
    const QDateTime after = QDateTime::currentDateTime();

    const QList<QByteArray> page = writtenLines(f, "temp.htm");
    const QByteArray stamp = page.value(withTemplate ? 1 : 3);
    QByteArrayList stamps;
    for (const QDateTime& moment : {before, after}) {
        const QByteArray date = shortDateText(moment).toLatin1();
        const QByteArray time = timeText(moment).toLatin1();
        stamps.append(withTemplate ? date + " " + time
                                   : "<SMALL>" + date + ", " + time + "</SMALL></DIV>");
    }
    QVERIFY2(stamps.contains(stamp), stamp.constData());
    if (withTemplate) {
        QCOMPARE(page.size(), 2);
        QCOMPARE(page[0], QByteArray("Adresse: offline"));
        QCOMPARE(f.listLines().mid(0, 1), QStringList{"Offline-Seite vorbereiten"});
    } else {
        QCOMPARE(page.size(), 5);
        QCOMPARE(page[2], QByteArray("<H2><BR>zur Zeit offline!</H2>"));
        QCOMPARE(f.listLines().mid(0, 2),
                 (QStringList{"Offline-Seite vorbereiten", "'Offline.htm' nicht gefunden"}));
    }
    // The upload step follows at once (here without an FTP host).
    QCOMPARE(f.listLines().constLast(), QStringLiteral("kein FTP-Host eingetragen"));
    QCOMPARE(f.form->EdIP->text(), QStringLiteral("offline"));
    QVERIFY(f.form->FLastAddrs.isEmpty());
    QVERIFY(!f.form->FChainRun);
    QVERIFY(!f.form->FAutoMode);
    QVERIFY(f.form->FReportErrors);
}

void PagesFormTest::offlineWriteFailure() {
    FormFixture f;
    prepare(f);
    f.writeFile("blocker", "a regular file");
    f.form->EdGen->setText("blocker/temp.htm");
    f.form->FLastAddrs = {"1.2.3.4"};
    f.form->FChainRun = true;
    f.form->FAutoMode = true;
    f.form->FReportErrors = true;
    f.form->ImageDot->show();
    f.form->ScheduleStep(stCountdown, 10000);

    f.form->BtnOfflineClick();

    QCOMPARE(f.listLines().constLast(), WriteError);
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.form->EdIP->text(), QStringLiteral("1.2.3.4"));
    QCOMPARE(f.form->FLastAddrs, QStringList{"1.2.3.4"});
    QVERIFY(f.form->FChainRun);
    QVERIFY(f.form->FAutoMode);
    QVERIFY(!f.form->ImageDot->isHidden());
    // Automatic mode runs on.
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stCountdown));
}

void PagesFormTest::pagesDialog_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("expected");

    const QStringList before{"v1.htm", "v2.htm", "", "", "", "e1.htm", "e2.htm", "", "", ""};
    QStringList edited = before;
    edited[3] = "v4.htm";
    edited[8] = "/srv/www/e4.htm";
    QStringList chosen = before;
    chosen[7] = "/srv/www/dok3.htm";

    QTest::newRow("OK without change") << "ok" << false << before;
    QTest::newRow("change and change back, OK") << "change back" << true << before;
    QTest::newRow("changes, OK") << "edit" << true << edited;
    QTest::newRow("changes, Cancel") << "edit cancel" << false << before;
    QTest::newRow("changes, window closed") << "edit close" << false << before;
    QTest::newRow("file button of result 3, OK") << "file" << true << chosen;
    QTest::newRow("file button cancelled, OK") << "file cancelled" << false << before;
}

void PagesFormTest::pagesDialog() {
    QFETCH(QString, action);
    QFETCH(bool, taken);
    QFETCH(QStringList, expected);
    FormFixture f;
    const QStringList before{"v1.htm", "v2.htm", "", "", "", "e1.htm", "e2.htm", "", "", ""};
    for (int n = 0; n < 10; ++n)
        f.form->FAddPages[n] = before[n];
    f.form->FSettingsChanged = false;

    QStringList shown;
    whenDialogShows([&](QWidget* dialog) {
        for (int n = 0; n < 10; ++n)
            shown.append(dialogField(dialog, n)->text());
        if (action == "change back") {
            dialogField(dialog, 0)->setText("anders.htm");
            dialogField(dialog, 0)->setText("v1.htm");
        } else if (action.startsWith("edit")) {
            dialogField(dialog, 3)->setText("v4.htm");
            dialogField(dialog, 8)->setFocus();
            QTest::keyClicks(dialogField(dialog, 8), "/srv/www/e4.htm");
        } else if (action.startsWith("file")) {
            OpenDialog::setNextAnswer(action == "file" ? std::optional<QString>("/srv/www/dok3.htm")
                                                       : std::nullopt);
            QTest::mouseClick(dialog->findChild<QToolButton*>("BtnOpen7"), Qt::LeftButton);
        }
        if (action.endsWith("cancel"))
            QTest::mouseClick(dialog->findChild<QPushButton*>("BtnEsc"), Qt::LeftButton);
        else if (action.endsWith("close"))
            dialog->close();
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>("BtnOK"), Qt::LeftButton);
    });
    f.form->BtnPagesClick();

    QCOMPARE(shown, before);
    QStringList after;
    for (const QString& path : f.form->FAddPages)
        after.append(path);
    QCOMPARE(after, expected);
    QCOMPARE(f.form->FSettingsChanged, taken);
    if (action.startsWith("file"))
        QCOMPARE(f.form->DlgOpen.fileName,
                 action == "file" ? QStringLiteral("/srv/www/dok3.htm") : QString());
}

QTEST_MAIN(PagesFormTest)
#include "pages_form_test.moc"
