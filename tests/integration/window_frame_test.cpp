// The window's frame under a real window manager: openbox on an X server of
// the test's own (Xvfb). The whole frame, title bar included, is on the
// screen after a start, and the place stored on close brings it back there.
#include "core/platform/IniFile.h"
#include "peers/PeerProcess.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QRect Screen(0, 0, 1280, 1024);

// Xvfb on a free display of its choice, with openbox on it.
class Desktop {
public:
    ~Desktop() {
        for (QProcess* p : {&m_wm, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    bool start() {
        // Xvfb takes the first free display itself and names it on stdout, so
        // two runs at once never race for one number.
        m_x.setStandardErrorFile(QProcess::nullDevice());
        m_x.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        if (!m_x.waitForStarted(5000) ||
            !QTest::qWaitFor([this] { return m_x.canReadLine(); }, 5000))
            return false;
        m_name = u':' + QString::fromLatin1(m_x.readLine()).trimmed();
        m_wm.setProcessEnvironment(environment());
        m_wm.setStandardOutputFile(QProcess::nullDevice());
        m_wm.setStandardErrorFile(QProcess::nullDevice());
        m_wm.start(QStringLiteral("openbox"), {});
        // openbox owns the screen's manager selection once it runs.
        return m_wm.waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] {
                       return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                           .contains("window id");
                   },
                   5000);
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), m_name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }
    // A tool's output on this display.
    QByteArray run(const QStringList& command) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(command.first(), command.mid(1));
        if (!p.waitForFinished(5000))
            return {};
        return p.readAllStandardOutput();
    }
    // The frame of the program's window as the window manager drew it; empty
    // while it has none.
    QRect frameOf(qint64 pid) const {
        const QByteArray ids = run({"xdotool", "search", "--onlyvisible", "--pid",
                                    QString::number(pid), "--name", "Netlark"});
        const QString id = QString::fromLatin1(ids).section(u'\n', 0, 0).trimmed();
        if (id.isEmpty())
            return {};
        const QString info = QString::fromLatin1(run({"xwininfo", "-id", id}));
        const QString extents =
            QString::fromLatin1(run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}));
        const auto number = [&info](const char* label) {
            const QRegularExpression re(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        const QRegularExpressionMatch frame =
            QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
        if (!frame.hasMatch())
            return {};
        const int left = frame.captured(1).toInt(), right = frame.captured(2).toInt();
        const int top = frame.captured(3).toInt(), bottom = frame.captured(4).toInt();
        return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                     number("Width") + left + right, number("Height") + top + bottom);
    }

private:
    QString m_name;
    QProcess m_x;
    QProcess m_wm;
};

} // namespace

class WindowFrameTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void frameOnScreenAfterCloseAndStart_data();
    void frameOnScreenAfterCloseAndStart();

private:
    // Starts the window, waits until its frame is settled, closes it as the
    // session's end does; the frame it had.
    QRect startAndClose(const QString& settingsFile);
    std::unique_ptr<Desktop> m_desktop;
};

void WindowFrameTest::initTestCase() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    m_desktop = std::make_unique<Desktop>();
    QVERIFY(m_desktop->start());
}

QRect WindowFrameTest::startAndClose(const QString& settingsFile) {
    QProcess window;
    QProcessEnvironment environment = m_desktop->environment();
    // libxkbcommon-x11 passes strndup a name without its NUL, which the
    // sanitizer's strict string checks take for an overflow: off for the X
    // libraries' sake in this one child, on for every other test.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":strict_string_checks=0"));
    window.setProcessEnvironment(environment);
    window.setStandardOutputFile(QProcess::nullDevice());
    window.start(QStringLiteral(NETLARK_EXE), {QStringLiteral("--config"), settingsFile});
    if (!window.waitForStarted(5000))
        return {};
    // Settled: the same frame twice in a row, after any move of its own.
    QRect frame;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QRect now = m_desktop->frameOf(window.processId());
            const bool settled = !now.isEmpty() && now == frame;
            frame = now;
            if (!settled)
                QTest::qWait(200);
            return settled;
        },
        15000);
    // SIGTERM, and never to pid 0 (the whole process group) when it has ended.
    window.terminate();
    if (!window.waitForFinished(10000) || window.exitCode() != 0 || !settled)
        return {};
    return frame;
}

void WindowFrameTest::frameOnScreenAfterCloseAndStart_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::newRow("first start") << 1 << 1;
    QTest::newRow("above the screen") << 1 << -19;
    QTest::newRow("below and left of it") << -300 << 5000;
}

void WindowFrameTest::frameOnScreenAfterCloseAndStart() {
    QFETCH(int, left);
    QFETCH(int, top);
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    {
        IniFile ini(file);
        ini.writeString(u"Settings", u"FTPHost", QStringLiteral("h"));
        ini.writeInteger(u"Settings", u"Left", left);
        ini.writeInteger(u"Settings", u"Top", top);
    }
    const QRect first = startAndClose(file);
    QVERIFY(!first.isEmpty());
    QVERIFY2(Screen.contains(first), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                    .arg(first.x())
                                                    .arg(first.y())
                                                    .arg(first.width())
                                                    .arg(first.height())));
    // The next start puts the frame back where it was, and so does the one after.
    const QRect second = startAndClose(file);
    QCOMPARE(second, first);
    QCOMPARE(startAndClose(file), first);
}

QTEST_MAIN(WindowFrameTest)
#include "window_frame_test.moc"
