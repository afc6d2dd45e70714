// What a screen reader and the keyboard get from the window's two pages and the
// two settings dialogs: every control has a name, every label belongs to its
// field, and Tab walks the controls in the order they are laid out.
#include "gui/DlgMail.h"
#include "gui/DlgPage.h"
#include "gui/FormFixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

namespace {

// One of the windows under test, shown; root is the part examined.
struct Subject {
    std::unique_ptr<FormFixture> fixture;
    std::unique_ptr<QDialog> dialog;
    QWidget* window = nullptr;
    QWidget* root = nullptr;
};

enum Window { PublishPage, SettingsPage, MailDialog, PagesDialog };

Subject open(Window which) {
    Subject s;
    switch (which) {
    case PublishPage:
    case SettingsPage:
        s.fixture = std::make_unique<FormFixture>("[Settings]\r\nFTPHost=h\r\n");
        s.window = s.fixture->form.get();
        s.root = which == PublishPage ? s.fixture->form->Sheet1 : s.fixture->form->Sheet2;
        s.fixture->form->PageSet->setCurrentWidget(s.root);
        break;
    case MailDialog:
        s.dialog = std::make_unique<TDlgMailP>();
        break;
    case PagesDialog:
        s.dialog = std::make_unique<TDlgPages>();
        break;
    }
    if (s.dialog)
        s.window = s.root = s.dialog.get();
    s.window->show();
    return s;
}

QString describe(const QWidget* widget) {
    return QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                         QLatin1String(widget->metaObject()->className()));
}

// The editor inside a combo or spin box is part of that control.
bool isInnerEditor(const QWidget* widget) {
    return qobject_cast<const QComboBox*>(widget->parentWidget()) ||
           qobject_cast<const QAbstractSpinBox*>(widget->parentWidget());
}

bool isField(const QWidget* widget) {
    return (qobject_cast<const QLineEdit*>(widget) && !isInnerEditor(widget)) ||
           qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget);
}

bool isControl(const QWidget* widget) {
    return isField(widget) || qobject_cast<const QAbstractButton*>(widget);
}

// A hidden control (a field of a setting not chosen) takes no Tab stop.
bool tabStop(const QWidget* widget, const QWidget* root) {
    return isControl(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(root);
}

// A label's words as a name: no mnemonic sign, no colons.
QString words(QString text) {
    return text.remove(u'&').remove(u':').simplified();
}

QRect inRoot(const QWidget* parent, QRect rect, const QWidget* root) {
    return rect.translated(parent->mapTo(root, QPoint(0, 0)));
}

// The items of layout that hold target, outermost first.
bool itemsHolding(QLayoutItem* item, const QWidget* target, QList<QRect>& items) {
    bool holds = item->widget() == target;
    if (!holds && item->layout())
        for (int i = 0; !holds && i < item->layout()->count(); ++i)
            holds = itemsHolding(item->layout()->itemAt(i), target, items);
    if (holds)
        items.prepend(item->geometry());
    return holds;
}

// Where the widget sits in the layouts from root down: at each level the
// rectangle of the item that holds it.
QList<QRect> layoutPath(const QWidget* widget, const QWidget* root) {
    QList<QRect> path;
    for (const QWidget* w = widget; w != root; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        QList<QRect> items;
        if (!parent->layout() || !itemsHolding(parent->layout(), w, items))
            items = {w->geometry()};
        for (QRect& rect : items)
            rect = inRoot(parent, rect, root);
        path = items + path;
    }
    return path;
}

// Reading order of two items side by side in one layout: rows from top to
// bottom, within a row from left to right.
bool readsBefore(const QRect& a, const QRect& b) {
    const bool sameRow = a.top() <= b.bottom() && b.top() <= a.bottom();
    return sameRow ? a.left() < b.left() : a.top() < b.top();
}

// a comes before b where their places in the layouts part.
bool laidOutBefore(const QWidget* a, const QWidget* b, const QWidget* root) {
    const QList<QRect> pa = layoutPath(a, root);
    const QList<QRect> pb = layoutPath(b, root);
    for (qsizetype i = 0; i < std::min(pa.size(), pb.size()); ++i)
        if (pa[i] != pb[i])
            return readsBefore(pa[i], pb[i]);
    return false;
}

void addWindowRows(bool withPagesDialog) {
    QTest::addColumn<int>("window");
    QTest::newRow("Veröffentlichen") << int(PublishPage);
    QTest::newRow("Einstellungen") << int(SettingsPage);
    QTest::newRow("e-Mail-Parameter") << int(MailDialog);
    if (withPagesDialog)
        QTest::newRow("weitere Seiten") << int(PagesDialog);
}

} // namespace

class FormAccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlHasAName_data() { addWindowRows(true); }
    void everyControlHasAName();
    void everyLabelNamesItsField_data() { addWindowRows(true); }
    void everyLabelNamesItsField();
    // The pages dialog is left out: its Tab runs through all templates before
    // all results, across its rows (dlgpage_test).
    void tabFollowsTheLayout_data() { addWindowRows(false); }
    void tabFollowsTheLayout();
};

void FormAccessibilityTest::everyControlHasAName() {
    QFETCH(int, window);
    const Subject s = open(Window(window));
    int controls = 0;
    for (QWidget* widget : s.root->findChildren<QWidget*>()) {
        if (!isControl(widget))
            continue;
        ++controls;
        // What a screen reader announces.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(accessible, qPrintable(describe(widget)));
        const QString announced = accessible->text(QAccessible::Name);
        QVERIFY2(!announced.isEmpty(), qPrintable(describe(widget)));
        QVERIFY2(!announced.contains(u'&'), qPrintable(describe(widget)));
        // A field's name is set, not guessed by the toolkit from nearby text.
        // (Qt announces a combo box by its value here and names it by its label.)
        if (qobject_cast<QComboBox*>(widget))
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(describe(widget)));
        else if (isField(widget))
            QVERIFY2(announced == widget->accessibleName(),
                     qPrintable(describe(widget) + QStringLiteral(": ") + announced +
                                QStringLiteral(" / ") + widget->accessibleName()));
    }
    QVERIFY(controls >= 8);
}

void FormAccessibilityTest::everyLabelNamesItsField() {
    QFETCH(int, window);
    const Subject s = open(Window(window));
    QVERIFY(QTest::qWaitForWindowExposed(s.window));
    int labels = 0;
    for (const QLabel* label : s.root->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        ++labels;
        const QWidget* field = label->buddy();
        QVERIFY2(field, qPrintable(label->text()));
        QVERIFY2(isField(field), qPrintable(label->text()));
        QVERIFY2(words(field->accessibleName()).contains(words(label->text())),
                 qPrintable(label->text() + QStringLiteral(" / ") + field->accessibleName()));
        // Its own field, in the same row.
        const QRect l = inRoot(label->parentWidget(), label->geometry(), s.root);
        const QRect f = inRoot(field->parentWidget(), field->geometry(), s.root);
        QVERIFY2(l.top() <= f.bottom() && f.top() <= l.bottom(), qPrintable(label->text()));
    }
    QVERIFY(labels >= 3);
}

void FormAccessibilityTest::tabFollowsTheLayout() {
    QFETCH(int, window);
    const Subject s = open(Window(window));
    QVERIFY(QTest::qWaitForWindowExposed(s.window));
    QList<QWidget*> chain;
    for (QWidget* w = s.window->nextInFocusChain(); w != s.window; w = w->nextInFocusChain())
        if (s.root->isAncestorOf(w) && tabStop(w, s.root))
            chain.append(w);
    // Every control with a Tab stop is in the chain once.
    qsizetype stops = 0;
    for (const QWidget* widget : s.root->findChildren<QWidget*>())
        if (tabStop(widget, s.root))
            ++stops;
    QCOMPARE(chain.size(), stops);
    QVERIFY(chain.size() >= 8);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QVERIFY2(laidOutBefore(chain[i - 1], chain[i], s.root),
                 qPrintable(describe(chain[i - 1]) + QStringLiteral(" -> ") + describe(chain[i])));
}

QTEST_MAIN(FormAccessibilityTest)
#include "form_accessibility.moc"
