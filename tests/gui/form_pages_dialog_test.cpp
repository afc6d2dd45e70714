// The additional pages dialog as the window opens it: filled from the
// settings, its result taken only on OK with a change.
#include "gui/FormFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Opens the additional pages dialog through BtnPagesClick and checks the paths it shows, the paths
// left in Settings().AddPage and whether FSettingsChanged was set. The action word of a data row
// decides both what is edited and how the dialog is closed. As the dialog is modal,
// whenDialogShows queues that work before the window opens it. Each row starts from Before, ten
// paths of which 0, 1, 5 and 6 are filled.
const QStringList Before{u"v1.htm"_s, u"v2.htm"_s, u""_s, u""_s, u""_s,
                         u"e1.htm"_s, u"e2.htm"_s, u""_s, u""_s, u""_s};

// Runs the action once the additional pages dialog is the modal window.
void whenDialogShows(std::function<void(QWidget*)> action) {
    // The action is copied into the callback, because this function has returned by the time the
    // timer fires.
    QTimer::singleShot(0, [action] {
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), u"DlgPages"_s);
        action(dialog);
    });
}

// Finds the edit by its object name, so n = 8 gives "EdP8". The numbers match the indexes of
// AddPage, 0 to 9.
QLineEdit* dialogField(QWidget* dialog, int n) {
    return dialog->findChild<QLineEdit*>(u"EdP%1"_s.arg(n));
}

QStringList pages(const FormFixture& f) {
    QStringList paths;
    for (const QString& path : f.core->Settings().AddPage)
        paths.append(path);
    return paths;
}

} // namespace

class FormPagesDialogTest : public QObject {
    Q_OBJECT

private slots:
    void pagesDialog_data();
    void pagesDialog();
};

void FormPagesDialogTest::pagesDialog_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("expected");

    QStringList edited = Before;
    edited[3] = u"v4.htm"_s;
    edited[8] = u"/srv/www/e4.htm"_s;
    QStringList chosen = Before;
    chosen[7] = u"/srv/www/dok3.htm"_s;

    QTest::newRow("OK without change") << u"ok"_s << false << Before;
    // Any edit counts as a change, even if the text ends up the same: the paths equal Before, but
    // the settings are still marked as changed.
    QTest::newRow("change and change back, OK") << u"change back"_s << true << Before;
    QTest::newRow("changes, OK") << u"edit"_s << true << edited;
    QTest::newRow("changes, Cancel") << u"edit cancel"_s << false << Before;
    QTest::newRow("changes, window closed") << u"edit close"_s << false << Before;
    // The results begin at index 5, so result 3 is index 7, the same number as in BtnOpen7.
    QTest::newRow("file button of result 3, OK") << u"file"_s << true << chosen;
    QTest::newRow("file button cancelled, OK") << u"file cancelled"_s << false << Before;
}

void FormPagesDialogTest::pagesDialog() {
    QFETCH(QString, action);
    QFETCH(bool, taken);
    QFETCH(QStringList, expected);
    FormFixture f;
    for (int n = 0; n < 10; ++n)
        f.core->Settings().AddPage[n] = Before[n];
    f.core->FSettingsChanged = false;

    QStringList shown;
    // The shown texts are collected before the first edit and compared only after the dialog has
    // closed.
    whenDialogShows([&](QWidget* dialog) {
        for (int n = 0; n < 10; ++n)
            shown.append(dialogField(dialog, n)->text());
        if (action == u"change back") {
            dialogField(dialog, 0)->setText(u"anders.htm"_s);
            dialogField(dialog, 0)->setText(u"v1.htm"_s);
        } else if (action.startsWith(u"edit")) {
            dialogField(dialog, 3)->setText(u"v4.htm"_s);
            dialogField(dialog, 8)->setFocus();
            // Field 8 is empty in Before, so the typed keys make up its whole text.
            QTest::keyClicks(dialogField(dialog, 8), u"/srv/www/e4.htm"_s);
        } else if (action.startsWith(u"file")) {
            // Has to be set before the click that asks for a file. An empty optional plays the
            // user cancelling the file dialog.
            OpenDialog::setNextAnswer(
                action == u"file" ? std::optional<QString>(u"/srv/www/dok3.htm"_s) : std::nullopt);
            QTest::mouseClick(dialog->findChild<QToolButton*>(u"BtnOpen7"_s), Qt::LeftButton);
        }
        // Only the end of the word counts: "edit cancel" presses BtnEsc, while "file cancelled"
        // does not end in "cancel" and so goes on to OK.
        if (action.endsWith(u"cancel"))
            QTest::mouseClick(dialog->findChild<QPushButton*>(u"BtnEsc"_s), Qt::LeftButton);
        else if (action.endsWith(u"close"))
            dialog->close();
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(u"BtnOK"_s), Qt::LeftButton);
    });
    f.form->BtnPagesClick();

    QCOMPARE(shown, Before);
    QCOMPARE(pages(f), expected);
    QCOMPARE(f.core->FSettingsChanged, taken);
    if (action.startsWith(u"file"))
        QCOMPARE(f.form->DlgOpen.fileName, action == u"file" ? u"/srv/www/dok3.htm"_s : QString());
}

QTEST_MAIN(FormPagesDialogTest)
#include "form_pages_dialog_test.moc"
