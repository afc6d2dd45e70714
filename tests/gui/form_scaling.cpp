// The window, its dialogs and the information box at the desktop's scale
// factor: every control shows its whole text. The factor comes from
// NETLARK_TEST_SCALE, applied before the application exists (ctest runs this
// program once per factor).
#include "gui/DlgMail.h"
#include "gui/DlgPage.h"
#include "gui/FormFixture.h"
#include "gui/InfAbout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTest>

namespace {

double requestedFactor() {
    bool ok = false;
    const double factor = qEnvironmentVariable("NETLARK_TEST_SCALE").toDouble(&ok);
    return ok ? factor : 1.0;
}

QString describe(const QWidget* widget) {
    return QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                         QLatin1String(widget->metaObject()->className()));
}

// The room a line edit gives its text, as it paints it: the style's contents
// rectangle less the text margins and the edit's own two pixels each side.
int textRoom(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

// Every visible control below root shows its whole text; the failures, one a line.
QStringList cutTexts(const QWidget* root) {
    QStringList cut;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            const QString text = edit->displayText();
            const int needed = edit->fontMetrics().horizontalAdvance(text);
            if (needed > textRoom(edit))
                cut.append(QStringLiteral("%1 \"%2\": %3 > %4")
                               .arg(describe(widget), text)
                               .arg(needed)
                               .arg(textRoom(edit)));
            continue;
        }
        bool hasText = false;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            hasText = !label->text().isEmpty();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            hasText = !button->text().isEmpty();
        else if (const auto* box = qobject_cast<const QComboBox*>(widget))
            hasText = !box->isEditable(); // an editable box's text is its line edit's
        else if (const auto* group = qobject_cast<const QGroupBox*>(widget))
            hasText = !group->title().isEmpty();
        if (!hasText)
            continue;
        // A group box needs its title's width at least; its contents may shrink.
        const QSize wanted =
            qobject_cast<const QGroupBox*>(widget) ? widget->minimumSizeHint() : widget->sizeHint();
        if (wanted.width() > widget->width() || wanted.height() > widget->height())
            cut.append(QStringLiteral("%1: hint %2x%3, shown %4x%5")
                           .arg(describe(widget))
                           .arg(wanted.width())
                           .arg(wanted.height())
                           .arg(widget->width())
                           .arg(widget->height()));
    }
    return cut;
}

// The application's font for one case: some desktops scale the text rather
// than the whole screen.
class FontScope {
public:
    explicit FontScope(qreal pointSize)
        : m_old(QApplication::font()) {
        if (pointSize <= 0)
            return;
        QFont font = m_old;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
    }
    ~FontScope() { QApplication::setFont(m_old); }

private:
    QFont m_old;
};

// The standard font (0), and a large one.
const qreal PointSizes[] = {0, 16};

QByteArray fontRow(qreal size) {
    return size > 0 ? QByteArray::number(size) + " pt" : QByteArray("standard font");
}

void addFontRows() {
    QTest::addColumn<qreal>("pointSize");
    for (const qreal size : PointSizes)
        QTest::newRow(fontRow(size).constData()) << size;
}

bool showAndWait(QWidget* widget) {
    widget->show();
    return QTest::qWaitForWindowExposed(widget);
}

} // namespace

class FormScalingTest : public QObject {
    Q_OBJECT
private slots:
    void factorApplies();
    void windowPages_data();
    void windowPages();
    void mailDialog_data();
    void mailDialog();
    void pagesDialog_data();
    void pagesDialog();
    void informationBox_data();
    void informationBox();
};

void FormScalingTest::factorApplies() {
    QWidget widget;
    QVERIFY(showAndWait(&widget));
    QCOMPARE(widget.devicePixelRatioF(), requestedFactor());
}

void FormScalingTest::windowPages_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<qreal>("pointSize");
    for (const qreal size : PointSizes) {
        QTest::addRow("Veröffentlichen, %s", fontRow(size).constData()) << 0 << size;
        QTest::addRow("Einstellungen, %s", fontRow(size).constData()) << 1 << size;
    }
}

void FormScalingTest::windowPages() {
    QFETCH(int, page);
    QFETCH(qreal, pointSize);
    const FontScope font(pointSize);
    // The widest texts the short fields are meant for: an interval of 99999
    // minutes, the longest day name, the widest address of the old kind; and
    // an IPv6 source with a literal address.
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nAutomat=1\r\nIntervall=599994\r\n"
                  "MsgLevel=4\r\nRouter=1\r\nAddrFamily=both\r\n"
                  "IPSource6=[2001:db8:ffff::1]/cgi-bin/test-cgi\r\n");
    f.core->SetCurrentData(QStringLiteral("255.255.255.255"),
                           QStringLiteral("30.12.27 (Donnerstag)"), QStringLiteral("23:59"));
    f.form->PageSet->setCurrentIndex(page);
    QVERIFY(showAndWait(f.form.get()));
    QCOMPARE(f.form->EdLoop->text(), QStringLiteral("99999:00"));
    const QStringList cut = cutTexts(f.form->PageSet->currentWidget());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

void FormScalingTest::mailDialog_data() {
    QTest::addColumn<bool>("pop3");
    QTest::addColumn<qreal>("pointSize");
    for (const qreal size : PointSizes) {
        QTest::addRow("POP3 check, %s", fontRow(size).constData()) << true << size;
        QTest::addRow("AUTH, %s", fontRow(size).constData()) << false << size;
    }
}

void FormScalingTest::mailDialog() {
    QFETCH(bool, pop3);
    QFETCH(qreal, pointSize);
    const FontScope font(pointSize);
    TDlgMailP dialog;
    (pop3 ? dialog.RbAuthP : dialog.RbAuthA)->setChecked(true);
    dialog.EdServer->setText(QStringLiteral("smtp.mail.example.org"));
    dialog.EdPop3->setText(QStringLiteral("pop3.mail.example.org"));
    dialog.EdID->setText(QStringLiteral("vorname.nachname@example.org"));
    dialog.EdPw->setText(QStringLiteral("ein-langes-Passwort"));
    TDlgMailP::SetSecurity(dialog.EdSmtpSec, QStringLiteral("starttls"));
    TDlgMailP::SetSecurity(dialog.EdPop3Sec, QStringLiteral("tls"));
    QVERIFY(showAndWait(&dialog));
    const QStringList cut = cutTexts(&dialog);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

void FormScalingTest::pagesDialog_data() {
    addFontRows();
}

void FormScalingTest::pagesDialog() {
    QFETCH(qreal, pointSize);
    const FontScope font(pointSize);
    TDlgPages dialog;
    QVERIFY(showAndWait(&dialog));
    const QStringList cut = cutTexts(&dialog);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

void FormScalingTest::informationBox_data() {
    addFontRows();
}

void FormScalingTest::informationBox() {
    QFETCH(qreal, pointSize);
    const FontScope font(pointSize);
    TAboutBox box(nullptr);
    QVERIFY(showAndWait(&box));
    const QStringList cut = cutTexts(&box);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

int main(int argc, char* argv[]) {
    // Read once, when the application's screens come up.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(requestedFactor()));
    QApplication app(argc, argv);
    // As QTEST_MAIN has it, so the fonts measure as in the other window tests.
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    FormScalingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form_scaling.moc"
