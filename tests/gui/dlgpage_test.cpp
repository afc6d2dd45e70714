// The additional pages dialog on its own: its rows, its change flag, its file buttons.
#include "gui/DlgPage.h"
#include "gui/OpenDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Finds a field by its object name. Numbers 0 to 4 are the templates and 5 to 9 the results, so
// template d and its result are d and d + 5. An unknown number gives null, which most callers
// would dereference.
QLineEdit* field(const TDlgPages& dialog, int n) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("EdP%1").arg(n));
}

QToolButton* fileButton(const TDlgPages& dialog, int n) {
    return dialog.findChild<QToolButton*>(QStringLiteral("BtnOpen%1").arg(n));
}

} // namespace

class DlgPageTest : public QObject {
    Q_OBJECT

private slots:
    void rows();
    void tabOrder();
    void editSetsChanged();
    void fileButtonFillsItsField_data();
    void fileButtonFillsItsField();
    void closing_data();
    void closing();
};

// Shows the dialog and waits for it to be exposed first, because the geometry compared below is
// settled only once the layout has been applied.
void DlgPageTest::rows() {
    TDlgPages dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Netlark - zusätzliche Seitengenerierung"));
    QCOMPARE(dialog.size(), QSize(457, 422));
    QVERIFY(dialog.findChild<QWidget*>("Panel1"));
    QVERIFY(dialog.findChild<QWidget*>("Gr"));
    QVERIFY(dialog.findChild<QPushButton*>("BtnOK"));
    QVERIFY(dialog.findChild<QPushButton*>("BtnEsc"));

    for (int n = 0; n < 10; ++n) {
        const auto* label = dialog.findChild<QLabel*>(QStringLiteral("Label%1").arg(n));
        QVERIFY(label);
        // The captions count from 1 within each group: field 2 is "Vorlage 3:" and field 7 is
        // "Ergebnis3:", as 7 - 4 = 3. The blank appears only in the template captions.
        const QString caption = n < 5 ? QStringLiteral("Vorlage %1:").arg(n + 1)
                                      : QStringLiteral("Ergebnis%1:").arg(n - 4);
        QCOMPARE(label->text(), caption);
        QVERIFY(label->alignment() & Qt::AlignRight);
        QCOMPARE(label->buddy(), field(dialog, n));
        QVERIFY(fileButton(dialog, n));
        QCOMPARE(fileButton(dialog, n)->property("Tag").toInt(), n);
        QVERIFY(fileButton(dialog, n)->text().isEmpty());
        QVERIFY(!fileButton(dialog, n)->icon().isNull());
        // Field and button share the row; the row is the label's.
        const int y = field(dialog, n)->geometry().center().y();
        QCOMPARE(label->geometry().center().y(), y);
        QCOMPARE(fileButton(dialog, n)->geometry().center().y(), y);
        QVERIFY(fileButton(dialog, n)->x() > field(dialog, n)->geometry().right());
    }
    // Template 1, result 1, template 2, ... from top to bottom.
    for (int d = 0; d < 5; ++d) {
        // For d = 1, field 6 must lie below field 1, and field 2 below field 6. The last pair has
        // no successor, hence the limit on d.
        QVERIFY(field(dialog, d + 5)->y() > field(dialog, d)->geometry().bottom());
        if (d < 4)
            QVERIFY(field(dialog, d + 1)->y() > field(dialog, d + 5)->geometry().bottom());
    }
    QVERIFY(dialog.findChild<QPushButton*>("BtnOK")->y() > field(dialog, 9)->geometry().bottom());
}

// The tab order follows the field numbers, through all templates and then all results, and so
// differs from the order on screen, where each result stands under its template.
void DlgPageTest::tabOrder() {
    TDlgPages dialog;
    QWidget* widget = field(dialog, 0);
    for (int n = 1; n < 10; ++n) {
        widget = widget->nextInFocusChain();
        // Skips labels and other widgets that take no focus. Any focusable widget between two
        // fields stops the loop and fails the comparison.
        while (widget->focusPolicy() == Qt::NoFocus)
            widget = widget->nextInFocusChain();
        QCOMPARE(widget, field(dialog, n));
    }
}

void DlgPageTest::editSetsChanged() {
    TDlgPages dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!dialog.FChanged);
    // Text set by code counts as a change too, not only typing. That is why a test which fills the
    // fields itself has to reset FChanged afterwards.
    field(dialog, 3)->setText("vorlage4.htm");
    QVERIFY(dialog.FChanged);

    // Reset so that the second half proves by itself that typing sets the flag, this time in a
    // result field.
    dialog.FChanged = false;
    field(dialog, 8)->setFocus();
    QTest::keyClicks(field(dialog, 8), "x");
    QVERIFY(dialog.FChanged);
}

void DlgPageTest::fileButtonFillsItsField_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("confirm");

    // Field 7 is result 3, since results start at 5. The other rows cover the first and the last
    // number.
    QTest::newRow("result 3 chosen") << 7 << true;
    QTest::newRow("result 3 cancelled") << 7 << false;
    QTest::newRow("template 1 chosen") << 0 << true;
    QTest::newRow("result 5 chosen") << 9 << true;
}

void DlgPageTest::fileButtonFillsItsField() {
    QFETCH(int, n);
    QFETCH(bool, confirm);
    // Declared before the pages dialog, which only gets a pointer to it, so that it is destroyed
    // later.
    OpenDialog open;
    TDlgPages dialog;
    // Each field gets a text of its own, so a choice that lands in the wrong field is noticed.
    for (int i = 0; i < 10; ++i)
        field(dialog, i)->setText(QStringLiteral("/web/alt%1.htm").arg(i));
    dialog.FOpenDialog = &open;
    dialog.FChanged = false;

    const QString chosen = QStringLiteral("/srv/www/neu.htm");
    // Has to be set before the click, which opens the file dialog and takes this answer. An empty
    // optional stands for cancelling.
    OpenDialog::setNextAnswer(confirm ? std::optional<QString>(chosen) : std::nullopt);
    QTest::mouseClick(fileButton(dialog, n), Qt::LeftButton);

    if (confirm) {
        QCOMPARE(field(dialog, n)->text(), chosen);
        QVERIFY(dialog.FChanged);
    } else {
        // The dialog was proposed the field's own text, and nothing changed.
        QCOMPARE(open.fileName, QStringLiteral("/web/alt%1.htm").arg(n));
        QCOMPARE(field(dialog, n)->text(), QStringLiteral("/web/alt%1.htm").arg(n));
        QVERIFY(!dialog.FChanged);
    }
    // The other nine fields must keep their texts in both cases.
    for (int i = 0; i < 10; ++i) {
        if (i != n)
            QCOMPARE(field(dialog, i)->text(), QStringLiteral("/web/alt%1.htm").arg(i));
    }
}

void DlgPageTest::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");

    QTest::newRow("OK") << "BtnOK" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "BtnEsc" << int(QDialog::Rejected);
    // An empty name stands for the Escape key instead of a button.
    QTest::newRow("Escape key") << "" << int(QDialog::Rejected);
}

void DlgPageTest::closing() {
    QFETCH(QString, how);
    QFETCH(int, result);
    TDlgPages dialog;
    // Has to be queued before exec(), which blocks until the dialog closes. The timer fires inside
    // the event loop of exec(), when the dialog is already open and can take the click or key.
    QTimer::singleShot(0, &dialog, [&] {
        if (how.isEmpty())
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.findChild<QPushButton*>(how), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), result);
}

// Widgets need a full QApplication, unlike the core tests, which manage without a GUI.
QTEST_MAIN(DlgPageTest)
#include "dlgpage_test.moc"
