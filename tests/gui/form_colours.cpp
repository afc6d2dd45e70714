// The window takes its colours from the palette: failure lines stay readable
// on light and dark themes, also when the theme changes while it runs.
#include "gui/FormFixture.h"
#include "gui/InfAbout.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(const QColor& colour) {
    // Turns an sRGB component from 0 to 1 into linear light: a straight line near black, a power
    // curve above it. 0xc0 is 0.753 and becomes about 0.527, so averaging the raw components would
    // rate mid tones far too bright.
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The order of the two colours does not matter: the lighter one goes on top, so the result is
// never below 1. The 0.05 keeps black from dividing by zero; white on black gives 1.05 / 0.05 =
// 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette theme(const QColor& window, const QColor& base, const QColor& text, const QColor& link) {
    // The roles not set below are derived from the window colour. setColor without a group writes
    // the active, inactive and disabled groups alike, so it makes no difference whether the window
    // under test has the focus.
    QPalette palette(window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, text);
    palette.setColor(QPalette::Link, link);
    return palette;
}

QPalette light() {
    return theme(QColor(0xef, 0xef, 0xef), Qt::white, Qt::black, QColor(0x00, 0x00, 0xc0));
}
QPalette darkGrey() {
    return theme(QColor(0x2d, 0x2d, 0x2d), QColor(0x3c, 0x3c, 0x3c), QColor(0xee, 0xee, 0xee),
                 QColor(0x8a, 0xb4, 0xf8));
}

QTextCharFormat lineFormat(const QTextBlock& block) {
    // Takes the format of the first fragment, so a line drawn in several formats would be judged
    // by its start alone.
    return block.begin().fragment().charFormat();
}

QByteArray describe(const QColor& fg, const QColor& bg) {
    return (fg.name() + QStringLiteral(" on ") + bg.name() +
            QStringLiteral(": %1:1").arg(contrast(fg, bg)))
        .toLatin1();
}

} // namespace

Q_DECLARE_METATYPE(QPalette)

class FormColoursTest : public QObject {
    Q_OBJECT
private slots:
    // The palette belongs to the application, not to the window: without this reset a row's theme
    // would carry over into the next case.
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void failureLineReadable_data();
    void failureLineReadable();
    void failureLinesFollowThemeChange();
    void aboutBoxFollowsPalette_data() { failureLineReadable_data(); }
    void aboutBoxFollowsPalette();
};

// The rows differ mainly in the base, which decides what red will do. Pure red has a luminance of
// 0.213: enough on black, where 4.5:1 takes 0.175, but not on the dark grey base 0x3c3c3c, where
// it takes about 0.378. On white it reaches just 4.0:1.
void FormColoursTest::failureLineReadable_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << light();
    QTest::newRow("dark grey") << darkGrey();
    QTest::newRow("black") << theme(Qt::black, Qt::black, Qt::white, QColor(0x80, 0xc0, 0xff));
    QTest::newRow("light yellow") << theme(QColor(0xf4, 0xf0, 0xd8), QColor(0xff, 0xfb, 0xe0),
                                           QColor(0x20, 0x20, 0x20), QColor(0x1a, 0x4b, 0x9c));
    QTest::newRow("dark blue") << theme(QColor(0x1b, 0x22, 0x30), QColor(0x24, 0x2e, 0x40),
                                        QColor(0xd8, 0xde, 0xe9), QColor(0x88, 0xc0, 0xd0));
}

void FormColoursTest::failureLineReadable() {
    QFETCH(QPalette, palette);
    // Set before the window is built, so these rows cover a start under the theme; the change at
    // run time has its own case.
    QApplication::setPalette(palette);
    FormFixture f;
    f.core->FReportErrors = false;
    f.core->AddStatusMsg(0, QStringLiteral("-FTP-Login gescheitert"));
    f.core->AddStatusMsg(0, QStringLiteral("+Seitengenerierung ausgeführt"));

    // The list draws on the palette's base, not on a colour of its own.
    const QColor base = f.form->List->palette().color(QPalette::Base);
    QCOMPARE(base, palette.color(QPalette::Base));
    QVERIFY(f.form->List->styleSheet().isEmpty());

    // The failure was added first, so it is the block before the last.
    const QTextBlock progress = f.form->List->document()->lastBlock();
    const QTextBlock failure = progress.previous();
    const QColor red = lineFormat(failure).foreground().color();
    QVERIFY2(contrast(red, base) >= 4.5, describe(red, base).constData());
    // A grey has hue -1, so this also rules out a fallback to a neutral colour. Lightness stays
    // free to meet the contrast: #ff8080 still has hue 0 and full saturation.
    QCOMPARE(red.hslHue(), 0);
    QVERIFY2(red.hslSaturation() > 200, describe(red, base).constData());
    // Other lines keep the palette's text colour; no line has a background.
    QVERIFY(!lineFormat(progress).hasProperty(QTextFormat::ForegroundBrush));
    // The property must be absent, not just equal to the palette's colour: a fixed brush that
    // matches now would stay behind when the theme changes.
    QVERIFY(!lineFormat(progress).hasProperty(QTextFormat::BackgroundBrush));
    QVERIFY(!lineFormat(failure).hasProperty(QTextFormat::BackgroundBrush));
}

void FormColoursTest::failureLinesFollowThemeChange() {
    QApplication::setPalette(light());
    FormFixture f;
    f.core->FReportErrors = false;
    f.core->AddStatusMsg(0, QStringLiteral("-FTP-Server nicht erreicht"));
    const QTextBlock failure = f.form->List->document()->lastBlock();
    // Copied out as a colour, because the line's format may be another one once the theme has
    // changed.
    const QColor before = lineFormat(failure).foreground().color();

    QApplication::setPalette(darkGrey());
    // Lets events posted on the palette change be handled before the list is looked at.
    QCoreApplication::processEvents();
    const QColor base = f.form->List->palette().color(QPalette::Base);
    QCOMPARE(base, darkGrey().color(QPalette::Base));
    const QColor after = lineFormat(f.form->List->document()->lastBlock()).foreground().color();
    QVERIFY2(contrast(after, base) >= 4.5, describe(after, base).constData());
    // Shows that the line had to be recoloured. A red with 4.5:1 on white has a luminance of at
    // most 0.183, which gives no more than about 2.5:1 on this base.
    QVERIFY(contrast(before, base) < 4.5); // the light theme's red would not do here
    QCOMPARE(f.form->List->document()->lastBlock().text(), failure.text());
}

void FormColoursTest::aboutBoxFollowsPalette() {
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    FormFixture f;
    TAboutBox box(f.form.get());
    const QList<QWidget*> widgets = box.findChildren<QWidget*>();
    for (const QWidget* widget : widgets)
        QVERIFY2(widget->styleSheet().isEmpty(), qPrintable(widget->objectName()));
    for (const QLabel* label : {box.ProductName, box.Version}) {
        // Read through the label's own foreground role, so a label that draws with another role
        // than WindowText is judged by the colour it really uses.
        const QColor fg = label->palette().color(label->foregroundRole());
        const QColor bg = label->palette().color(QPalette::Window);
        // The name is large and bold: 3:1 is enough for it, the version needs 4.5:1.
        const double needed = label == box.ProductName ? 3.0 : 4.5;
        QVERIFY2(contrast(fg, bg) >= needed,
                 (label->objectName().toLatin1() + ": " + describe(fg, bg)).constData());
    }
}

QTEST_MAIN(FormColoursTest)
#include "form_colours.moc"
