// A second start on the same settings brings the running window to the front:
// out of the tray as its icon's "Öffnen" does, out of the task bar, or just
// raised; the automatic run goes on.
#include "core/platform/LarkTimer.h"
#include "gui/FormFixture.h"
#include "gui/TBProcs.h"

#include <QTest>

class FormTrayFrontTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { TraySetAvailableForTests(std::nullopt); }

    void bringToFront_data();
    void bringToFront();
};

void FormTrayFrontTest::bringToFront_data() {
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<int>("countdown");
    // Leaving the tray checks soon, as "Öffnen" does; a visible window's run
    // is not disturbed.
    QTest::newRow("visible") << false << true << false << 20;
    QTest::newRow("minimised") << false << true << true << 20;
    QTest::newRow("in the tray") << true << true << false << 2;
    QTest::newRow("hidden mode without notification area") << true << false << false << 2;
}

void FormTrayFrontTest::bringToFront() {
    QFETCH(bool, inTray);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, minimised);
    TraySetAvailableForTests(trayAvailable);
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    f.core->FAutoMode = true;
    f.core->FCountdown = 20;
    f.core->ScheduleStep(stCountdown, 10000);
    if (inTray) {
        f.core->FInTray = true;
        f.form->EnterTray();
        QCOMPARE(f.form->isVisible(), !trayAvailable);
    } else if (minimised) {
        f.form->showMinimized();
        QVERIFY(f.form->isMinimized());
    }

    f.form->BringToFront();
    QVERIFY(!f.core->FInTray);
    QVERIFY(f.form->isVisible());
    QVERIFY(!f.form->isMinimized());
    QVERIFY(!TrayIconFind(f.form.get(), 0));
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QTEST(f.core->FCountdown, "countdown");
    QVERIFY(f.core->FAutoMode);
    QVERIFY(f.core->Timer->enabled());
}

QTEST_MAIN(FormTrayFrontTest)
#include "form_tray_front.moc"
