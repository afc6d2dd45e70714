// Control characters typed or pasted into a single-line field of the window
// or the mail dialog do not enter; the rest of the text does.
#include "gui/DlgMail.h"
#include "gui/FormFixture.h"
#include "gui/LineFieldValidator.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

namespace {

// Puts text into the field at its cursor as a user would.
void enter(QLineEdit* edit, const QString& how, const QString& text) {
    // The three ways reach the field differently: a paste comes as one text from the clipboard, an
    // input method commits its text without key events, and any other value of how is typed key by
    // key.
    if (how == u"paste") {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else if (how == u"input method") {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    } else {
        // A control character is typed as Ctrl with its letter: LF is 10, and 10 + 'a' - 1 is 'j',
        // so Ctrl+J. This works for codes 1 to 26, where the sum is a letter.
        for (const QChar c : text) {
            if (c.unicode() < 0x20)
                QTest::keyClick(edit, char(c.unicode() + 'a' - 1), Qt::ControlModifier);
            else
                QTest::keyClicks(edit, QString(c));
        }
    }
}

// Gives null for an unknown name or a combo box that cannot be edited; check() turns that into a
// failure.
QLineEdit* lineEditOf(QWidget* root, const QString& name) {
    QWidget* widget = root->findChild<QWidget*>(name);
    if (auto* box = qobject_cast<QComboBox*>(widget))
        return box->lineEdit();
    return qobject_cast<QLineEdit*>(widget);
}

} // namespace

// The two _data slots build rows with addRows(), and their tests hand the field to check(), which
// fetches the rest of the row itself. The other cases stand alone.
class FormControlCharsTest : public QObject {
    Q_OBJECT

private slots:
    void windowFieldStaysClean_data();
    void windowFieldStaysClean();
    void mailDialogFieldStaysClean_data();
    void mailDialogFieldStaysClean();
    void mailTextKeepsItsLines();
    void loadedValueShowsUntilEdited();
    void pagesDialogFieldStaysClean();

private:
    void addRows(const QStringList& fields, const QStringList& tabFields);
    void check(QLineEdit* edit, bool middle = true);
};

// Makes seven rows for each field. Only the fields in tabFields keep a pasted tab; in all others
// it is dropped like any control character.
void FormControlCharsTest::addRows(const QStringList& fields, const QStringList& tabFields) {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    for (const QString& field : fields) {
        // The field's column is filled here, so each use below streams the remaining three in
        // column order: how, input, expected.
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s, %s", qPrintable(field), name) << field;
        };
        // DELE is an FTP command and Bcc: a mail header; each would count as such only at the
        // start of a line. Without the line end they are plain text inside the value.
        row("pasted LF") << "paste"
                         << "x\nDELE y"
                         << "xDELE y";
        row("pasted CR LF") << "paste"
                            << "x\r\nBcc: y"
                            << "xBcc: y";
        // DEL is 0x7f and lies above the printable ASCII characters, so a test for codes below
        // 0x20 alone would let it through.
        row("pasted NUL, ESC, DEL")
            << "paste" << QStringLiteral("x%1y\x1bz\x7f").arg(QChar(0)) << "xyz";
        row("input method LF") << "input method"
                               << "x\ny"
                               << "xy";
        row("typed Ctrl+J") << "keys"
                            << "x\ny"
                            << "xy";
        // The counterpart to the refusals: the text enters whole and no hint may appear.
        row("pasted clean") << "paste"
                            << "x y"
                            << "x y";
        const bool tab = tabFields.contains(field);
        row("pasted tab") << "paste"
                          << "x\ty" << (tab ? "x\ty" : "xy");
    }
}

// Must run within a row made by addRows(). A failed check in here returns from this function only,
// so a caller that goes on afterwards has to ask whether the test has failed.
void FormControlCharsTest::check(QLineEdit* edit, bool middle) {
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QVERIFY(edit);
    QVERIFY(edit->isEnabled());
    // A hint left from an earlier row would otherwise count as this row's.
    QToolTip::hideText();
    // Into the middle of a text, where the cursor must stay behind what entered.
    const QString before = middle ? QStringLiteral("a") : QString();
    const QString after = middle ? QStringLiteral("b") : QString();
    edit->setText(before + after);
    edit->setCursorPosition(int(before.size()));
    enter(edit, how, input);
    QCOMPARE(edit->text(), before + expected + after);
    // Pasting "x\nDELE y" between a and b gives "axDELE yb" with the cursor at 1 + 7 = 8. Counting
    // the dropped LF as well would put it at 9, behind the b.
    QCOMPARE(edit->cursorPosition(), before.size() + expected.size());
    // For typed keys the hint is not checked either way.
    if (how != u"keys") {
        const bool refused = expected != input;
        QCOMPARE(QToolTip::isVisible(), refused);
        if (refused)
            QCOMPARE(QToolTip::text(), TLineFieldValidator::Hint);
    }
}

void FormControlCharsTest::windowFieldStaysClean_data() {
    addRows({"EdVorl", "EdOffl", "EdGen", "EdHost", "EdUser", "EdPass", "EdSite", "EdRout",
             "EdRout6", "EdIP", "EdIP6", "EdDat", "EdUhr"},
            {});
}

void FormControlCharsTest::windowFieldStaysClean() {
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // check() fails on a disabled field, so the settings and the click on CbRout come before it.
    FormFixture f("[Settings]\r\nAddrFamily=both\r\n");
    f.form->show();
    f.form->CbRout->click(); // enables the address sources
    QLineEdit* edit = lineEditOf(f.form.get(), field);
    // The current data are shown anew after each edit, which puts the cursor at the end.
    const bool currentData = QStringList{"EdIP", "EdIP6", "EdDat", "EdUhr"}.contains(field);
    // With text behind the cursor, these fields would end up at 4 in "axyb" instead of 3. Starting
    // empty, the end of the text and the end of the input are the same place.
    check(edit, !currentData);
    if (QTest::currentTestFailed())
        return;
    // Read after the edit, so it holds what the core has now. A field missing here would yield an
    // empty string and fail the comparison.
    const QHash<QString, QString> settings{
        {"EdVorl", f.core->Settings().HTMLTemplate},
        {"EdOffl", f.core->Settings().OfflTemplate},
        {"EdGen", f.core->Settings().TempSite},
        {"EdHost", f.core->Settings().FTPHost},
        {"EdUser", f.core->Settings().FTPUser},
        {"EdPass", f.core->Settings().FTPPass},
        {"EdSite", f.core->Settings().FTPSite},
        {"EdRout", f.core->Settings().IPSource},
        {"EdRout6", f.core->Settings().IPSource6},
        {"EdIP", f.core->AddressText()},
        {"EdIP6", f.core->AddressText6()},
        {"EdDat", f.core->DateText()},
        {"EdUhr", f.core->TimeText()},
    };
    // What the core got is what the field shows.
    QCOMPARE(settings.value(field), edit->text());
}

void FormControlCharsTest::mailDialogFieldStaysClean_data() {
    addRows({"EdServer", "EdFrom", "EdName", "EdTo", "EdCC", "EdBCC", "EdSubject", "EdPop3", "EdID",
             "EdPw"},
            {"EdName", "EdSubject"});
}

void FormControlCharsTest::mailDialogFieldStaysClean() {
    QFETCH(QString, field);
    TDlgMailP dialog;
    // Has to come before check(), which insists on an enabled field.
    dialog.RbAuthP->setChecked(true); // enables every login field
    dialog.show();
    check(lineEditOf(&dialog, field));
}

// The mail text is the multi-line exception: the pasted LF stays and is handed out as CR LF.
void FormControlCharsTest::mailTextKeepsItsLines() {
    TDlgMailP dialog;
    dialog.show();
    QGuiApplication::clipboard()->setText(QStringLiteral("eins\nzwei"));
    QTest::keyClick(dialog.EdText, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialog.MailText(), QStringLiteral("eins\r\nzwei"));
}

void FormControlCharsTest::loadedValueShowsUntilEdited() {
    // A hand-edited file: the field shows the value as it is, so the step's
    // refusal names something the user can see; the next edit cleans it.
    FormFixture f(QByteArray("[Settings]\r\nFTPHost=ftp.example.org\r\nFTPUser=ich\x01"
                             "du\r\n"));
    // The literal is split because d is a hexadecimal digit and would be read as part of the \x
    // escape.
    const QString loaded = QStringLiteral("ich\x01") + QStringLiteral("du");
    QCOMPARE(f.form->EdUser->currentText(), loaded);
    QCOMPARE(f.core->Settings().FTPUser, loaded);
    // Moves the cursor without selecting, so the x is appended to the loaded value and does not
    // replace it.
    f.form->EdUser->lineEdit()->end(false);
    QTest::keyClicks(f.form->EdUser->lineEdit(), QStringLiteral("x"));
    QCOMPARE(f.form->EdUser->currentText(), QStringLiteral("ichdux"));
    QCOMPARE(f.core->Settings().FTPUser, QStringLiteral("ichdux"));

    TDlgMailP dialog;
    // A value set by code is left as it is, and showing the dialog does not change it; compare the
    // typed x above, which cleaned the whole text.
    dialog.EdTo->setText(QStringLiteral("anna@example.org\n"));
    dialog.show();
    QCOMPARE(dialog.EdTo->text(), QStringLiteral("anna@example.org\n"));
}

void FormControlCharsTest::pagesDialogFieldStaysClean() {
    FormFixture f;
    QString text;
    // Queued before the click, because the modal dialog holds up BtnPagesClick() until it is
    // closed; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        QLineEdit* edit = dialog->findChild<QLineEdit*>(QStringLiteral("EdP7"));
        if (edit) {
            QGuiApplication::clipboard()->setText(QStringLiteral("seite\n.htm"));
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            text = edit->text();
        }
        // Closed even if the field was not found, so the test can go on; text is then still empty
        // and the comparison fails.
        dialog->close();
    });
    f.form->BtnPagesClick();
    QCOMPARE(text, QStringLiteral("seite.htm"));
}

QTEST_MAIN(FormControlCharsTest)
#include "form_control_chars_test.moc"
