// What the program costs while it waits, and how fast its window comes up.
// In one run: nginx as the address source, a minimal Qt program that fetches
// the same page every ten seconds (the baseline), netlarkd, the window hidden
// in the tray, the window shown and a minimal Qt Widgets window, all at once.
// Wake-ups are the kernel's context switches of every thread between the
// second and the last check each subject made (the first one publishes);
// processor time per check is the same span's run time over the checks nginx
// saw (from the threads' schedstat; /proc/PID/stat's 10 ms ticks are shown
// beside it); memory is the median of the resident size sampled each second.
// Start-up is the time from starting the program until the X server (Xvfb)
// holds the first painted pixels of its window, median of several starts.
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("bench-Pw");
constexpr int QueryIntervalMs = 10000;
// Enough starts that one slow start of either program, common on a virtual
// machine, does not move the median.
constexpr int StartRuns = 21;

// The baseline: an HTTP/1.0 GET of the page every ten seconds, the first two
// seconds after the start, as the programs do.
int runBaseline(int argc, char** argv, quint16 port, const QByteArray& path) {
    QCoreApplication app(argc, argv);
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::connected,
                     [&] { socket.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"); });
    // The reply is read and dropped, so the socket's buffer doesn't grow and add to the baseline's
    // memory.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { socket.readAll(); });
    const auto query = [&] {
        // connectToHost needs an unconnected socket, so whatever is left of the previous round is
        // dropped first.
        socket.abort();
        socket.connectToHost(QHostAddress::LocalHost, port);
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, query);
    // The timer starts only after the first query, so the fetches fall at about 2, 12, 22 seconds
    // and so on.
    QTimer::singleShot(2000, [&] {
        query();
        timer.start(QueryIntervalMs);
    });
    return app.exec();
}

// The minimal window of the same Qt.
int runWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    // The main window takes ownership of the label and deletes it.
    window.setCentralWidget(new QLabel(QStringLiteral("Netlark")));
    window.resize(480, 360);
    window.move(1, 1);
    window.show();
    return app.exec();
}

bool writeSettings(const QString& file, quint16 httpPort, const QString& address, quint16 ftpPort,
                   bool automat, bool hidden) {
    const QString s = QStringLiteral("Settings");
    IniFile ini(file);
    ini.writeString(s, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(ftpPort));
    ini.writeString(s, u"FTPUser", User);
    ini.writeString(s, u"FTPPass", ScramblePassword(Password));
    ini.writeString(s, u"FTPSite", QStringLiteral("/") + address + QStringLiteral(".html"));
    ini.writeBool(s, u"FTPPassive", true);
    ini.writeBool(s, u"Router", true);
    ini.writeString(s, u"IPSource",
                    QStringLiteral("127.0.0.1:%1/as/%2").arg(httpPort).arg(address));
    ini.writeBool(s, u"Automat", automat);
    ini.writeBool(s, u"Hidden", hidden);
    ini.writeInteger(s, u"Intervall", 1);
    ini.writeInteger(s, u"MsgLevel", 0);
    if (!ini.save())
        return false;
    // The file holds the FTP login, so only its owner may read it. This has to follow save(),
    // which creates the file.
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Empty when the file can't be opened, as happens when a thread ends between the listing of its
// directory and this read; callers treat empty as "no new value".
QByteArray readProc(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Number after "name:" in the text of a /proc status file, without its kB unit; -1 when the field
// is not there.
qint64 statusField(const QByteArray& status, const QByteArray& name) {
    // The newline in front ties the match to the start of a line; without it
    // "voluntary_ctxt_switches" would also be found inside "nonvoluntary_ctxt_switches".
    const qsizetype at = status.indexOf("\n" + name + ":");
    if (at < 0)
        return -1;
    // Two more than the name's length, to step over the newline and the colon.
    const qsizetype from = at + name.size() + 2;
    const qsizetype end = status.indexOf('\n', from);
    return status.mid(from, end - from).replace("kB", "").trimmed().toLongLong();
}

// One reading of a subject. Switches, processor times and checks are running totals, of use only
// as the difference of two samples; rssKiB and threads hold for that moment.
struct Sample {
    double seconds = 0;
    qint64 switches = 0;
    double cpuMs = 0; // utime+stime of /proc/PID/stat, in clock ticks
    double runMs = 0; // the threads' run time of schedstat, to the nanosecond
    qint64 rssKiB = 0;
    int threads = 0;
    qint64 checks = 0;
};

// One measured process with its readings. main calls sample() every second and decides which
// results become first and last; the figures below are differences between those two.
struct Subject {
    Subject(const char* n, QString a)
        : name(n)
        , address(std::move(a)) {}
    const char* name;
    QString address; // each asks for its own, so nginx's log tells them apart
    QProcess process;
    // The last count seen of every thread, so a thread that ended still counts.
    std::map<QString, qint64> switchesByThread;
    std::map<QString, qint64> runNsByThread;
    // Both stay empty when the subject never got as far as its second check, and the figures then
    // come out as -1.
    std::optional<Sample> first; // at the second check
    std::optional<Sample> last;
    std::vector<qint64> rss;
    // Covers every sample taken, including those before first.
    int maxThreads = 0;

    // Reads the process's counters from /proc. It also updates the per-thread maps, so it has to
    // be called regularly, not just at the two ends: a thread that starts and ends between two
    // calls is not seen at all.
    Sample sample(double seconds, qint64 checks) {
        Sample s;
        s.seconds = seconds;
        s.checks = checks;
        const qint64 pid = process.processId();
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        const QStringList tasks =
            QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& tid : tasks) {
            const QByteArray status =
                readProc(proc + QStringLiteral("/task/") + tid + QStringLiteral("/status"));
            const qint64 v = statusField(status, "voluntary_ctxt_switches");
            const qint64 n = statusField(status, "nonvoluntary_ctxt_switches");
            // Stored only when both fields were read, so a thread that has just ended keeps its
            // last count instead of losing it.
            if (v >= 0 && n >= 0)
                switchesByThread[tid] = v + n;
            const QByteArray sched =
                readProc(proc + QStringLiteral("/task/") + tid + QStringLiteral("/schedstat"));
            // The first number of schedstat is the time spent on the processor in nanoseconds:
            // "1234567 890 12" gives 1234567, which adds about 1.23 ms below.
            if (!sched.isEmpty())
                runNsByThread[tid] = sched.left(sched.indexOf(' ')).toLongLong();
        }
        // Summed over the map, not over the tasks just listed, so the total doesn't drop when a
        // thread ends.
        for (const auto& [tid, count] : switchesByThread)
            s.switches += count;
        for (const auto& [tid, ns] : runNsByThread)
            s.runMs += double(ns) / 1e6;
        s.threads = int(tasks.size());
        maxThreads = std::max(maxThreads, s.threads);
        s.rssKiB = statusField(readProc(proc + QStringLiteral("/status")), "VmRSS");
        const QByteArray stat = readProc(proc + QStringLiteral("/stat"));
        // The command name in parentheses may itself hold blanks or parentheses, so the split
        // starts after the last one. Index 0 is then the third field of the line, the state, and
        // indexes 11 and 12 are the 14th and 15th, utime and stime.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // Guards against an empty or short read, which leaves cpuMs at 0. With 100 ticks a second,
        // 7 ticks make 70 ms.
        if (fields.size() > 12)
            s.cpuMs = double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 /
                      double(::sysconf(_SC_CLK_TCK));
        return s;
    }

    // Switches between first and last, scaled to a minute: 1200 of them between 12 s and 172 s
    // give 1200 * 60 / 160 = 450. Returns -1 when there is no span to measure.
    double wakeupsPerMinute() const {
        if (!first || !last || last->seconds <= first->seconds)
            return -1;
        return double(last->switches - first->switches) * 60.0 / (last->seconds - first->seconds);
    }
    // From the clock ticks of /proc/PID/stat, and from the threads' schedstat.
    double cpuPerCheck(bool ticks) const {
        // Without a further check after first there is nothing to divide by. The minimal window
        // makes no checks, so it has no such figure.
        if (!first || !last || last->checks <= first->checks)
            return -1;
        const double spent = ticks ? last->cpuMs - first->cpuMs : last->runMs - first->runMs;
        // 30 ms spent between check 2 and check 17 make 30 / 15 = 2 ms per check.
        return spent / double(last->checks - first->checks);
    }
    qint64 medianRss() const {
        if (rss.empty())
            return -1;
        // A copy is sorted, so the samples stay in the order they were taken.
        std::vector<qint64> sorted = rss;
        std::sort(sorted.begin(), sorted.end());
        // With an even number of samples this is the upper of the two middle ones: index 2 of
        // four.
        return sorted[sorted.size() / 2];
    }
};

// The figures use -1 for "not measured"; that, or a base of zero or less, prints as a ratio of
// 0.00 instead of a misleading quotient or a division by zero.
double ratio(double value, double base) {
    return value >= 0 && base > 0 ? value / base : 0.0;
}

// A display of our own: Xvfb on the first free number from :90.
struct OwnDisplay {
    // start() has to succeed before startTray(), which hands the name it chose to trayer. stop()
    // can be called whether or not the tray came up.
    QProcess xvfb;
    QProcess tray;
    QString name;

    // Also on an early return: a killed Xvfb leaves its lock and socket, and
    // later runs find fewer free display numbers.
    ~OwnDisplay() { stop(); }

    bool start() {
        for (int n = 90; n < 140; ++n) {
            // Either the lock file or the socket is enough to count a number as taken.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            name = QStringLiteral(":%1").arg(n);
            xvfb.setStandardErrorFile(QProcess::nullDevice());
            // -br: a black root, so the first painted pixel is easy to tell.
            xvfb.start(QStringLiteral("Xvfb"),
                       {name, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-br"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            // Only the first free number is tried; a failure on it ends the search.
            if (!xvfb.waitForStarted(5000))
                return false;
            // waitForStarted says only that the process exists. Clients can connect once the
            // server has made its socket, so that file is awaited for up to 5 seconds.
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 5000) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                    return true;
                QThread::msleep(20);
            }
            return false;
        }
        return false;
    }
    // A notification area (trayer), so "hidden in the tray" is what it says.
    bool startTray() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        tray.setProcessEnvironment(env);
        tray.setStandardOutputFile(QProcess::nullDevice());
        tray.setStandardErrorFile(QProcess::nullDevice());
        tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom")});
        if (!tray.waitForStarted(3000))
            return false;
        // A started process need not have claimed the notification area yet, so it gets a second
        // before any program looks for one.
        QThread::msleep(1000);
        return tray.state() == QProcess::Running;
    }
    void stop() {
        // The tray goes first, as it is a client of the X server that is stopped after it.
        for (QProcess* p : {&tray, &xvfb}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
        }
    }
};

// Asks the server for the atom of a name, creating it if needed, and waits for the answer;
// XCB_ATOM_NONE when there is none.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb hands out replies from malloc and leaves them to the caller; freeing a null one does
    // nothing.
    free(reply);
    return a;
}

// Process id that a window states in the given property, or -1 when it has none. A full value is
// one 32-bit item, hence the test for 4 bytes.
qint64 windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    qint64 pid = -1;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = *static_cast<const quint32*>(xcb_get_property_value(reply));
    free(reply);
    return pid;
}

// Some pixel of the window's middle is no longer the black it was mapped with.
bool painted(xcb_connection_t* c, xcb_window_t w) {
    // There is no reply when the window is already gone; that counts as not painted.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!geometry)
        return false;
    // Top left corner of a 16 by 16 square in the centre: a window of 480 by 360 is read from 232,
    // 172.
    const int16_t x = int16_t(geometry->width / 2 - 8);
    const int16_t y = int16_t(geometry->height / 2 - 8);
    free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 16, 16, ~0u), nullptr);
    // The server refuses to read a window that is not viewable, for instance. The caller simply
    // asks again on its next turn.
    if (!image)
        return false;
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    const bool any = std::any_of(data, data + length, [](uint8_t b) { return b != 0; });
    free(image);
    return any;
}

// Milliseconds from starting the program to the first painted pixels of its
// top-level window; negative when it did not come within 20 s.
double startupMs(const QString& display, const QString& program, const QStringList& arguments) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object released all the same.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return -1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // This makes the server report the mapping of the root's child windows. It is set before the
    // program starts, or a quick window could be missed.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // Fetched before the clock starts, so this round trip is not measured. The server handles a
    // connection's requests in order, so the reply also means that the event mask above is in
    // force.
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    xcb_flush(c);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Started before the process, so creating it is part of the measured time.
    clock.start();
    process.start(program, arguments);
    double result = -1;
    // The first mapped window that belongs to the program; later ones are ignored.
    xcb_window_t mapped = XCB_NONE;
    if (process.waitForStarted(5000)) {
        while (clock.elapsed() < 20000 && result < 0) {
            // Empties the event queue before each look at the pixels.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                // The top bit marks events sent by another client and is masked off to get the
                // plain type.
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped == XCB_NONE) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    // Other programs on the display, such as trayer, may map windows too; only one
                    // carrying the started process's id counts.
                    if (windowPid(c, map->window, pidAtom) == process.processId())
                        mapped = map->window;
                }
                free(event);
            }
            // Mapped is not yet painted, so the pixels are read until they change. The pause of
            // 200 microseconds between looks is short beside the start-up times measured.
            if (mapped != XCB_NONE && painted(c, mapped))
                result = double(clock.nsecsElapsed()) / 1e6;
            else
                QThread::usleep(200);
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    xcb_disconnect(c);
    return result;
}

// Failed starts come in as negative times and are dropped first: 310, -1, 290, 300 leaves 290,
// 300, 310 and gives 300. When every start failed the result is -1, which ratio() turns into 0.
double median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
                 values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // The benchmark starts itself again in these two modes for its comparison programs. They are
    // handled before the QCoreApplication below, since each makes its own application object and a
    // process may have only one.
    if (argc == 4 && qstrcmp(argv[1], "--baseline") == 0)
        return runBaseline(argc, argv, quint16(QByteArray(argv[2]).toUShort()), argv[3]);
    if (argc == 2 && qstrcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv);

    QCoreApplication app(argc, argv);
    int seconds = 180;
    // Another build's programs, to compare before and after in like runs.
    QString netlarkExe = QStringLiteral(NETLARK_EXE);
    QString netlarkdExe = QStringLiteral(NETLARKD_EXE);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--seconds") == 0) {
            seconds = QByteArray(argv[i + 1]).toInt();
        } else if (qstrcmp(argv[i], "--programs") == 0) {
            netlarkExe = QString::fromLocal8Bit(argv[i + 1]) + QStringLiteral("/netlark");
            netlarkdExe = QString::fromLocal8Bit(argv[i + 1]) + QStringLiteral("/netlarkd");
        } else {
            seconds = 0;
        }
    }
    // The program's name plus pairs of option and value make argc odd, so an even count means a
    // value is missing. Text that is no number becomes 0 and ends here too. In 40 seconds the
    // baseline fetches at about 2, 12, 22 and 32 s, which leaves a span of two checks.
    if (seconds < 40 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: idle_bench [--seconds N] [--programs DIR], N at least 40 "
                             "(default 180), DIR holding netlark and netlarkd\n");
        return 2;
    }

    peers::HttpServer http;
    if (!http.start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", http.output().constData());
        return 1;
    }
    peers::LocalFtpServer ftp;
    if (!ftp.start(User, Password))
        return 1;
    const quint16 ftpPort = ftp.port();
    OwnDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // The run goes on without a notification area; the header line of the results says which it
    // was.
    const bool tray = display.startTray();

    peers::TestDir dir;
    // Gives each program its own folder and ini file, so they share no settings; returns an empty
    // string when either can't be made.
    const auto settingsFor = [&](const QString& name, const QString& address, bool automat,
                                 bool hidden) -> QString {
        const QString folder = dir.filePath(name);
        const QString file = folder + QStringLiteral("/netlark.ini");
        if (!QDir().mkpath(folder) ||
            !writeSettings(file, http.port(), address, ftpPort, automat, hidden))
            return {};
        return file;
    };

    // Start-up first, alone on the machine; the two alternate.
    const QString startSettings =
        settingsFor(QStringLiteral("start"), QStringLiteral("203.0.113.9"), false, false);
    // A start that failed is kept as a negative value and left out by median().
    std::vector<double> windowStarts;
    std::vector<double> minimalStarts;
    for (int i = 0; i < StartRuns; ++i) {
        windowStarts.push_back(
            startupMs(display.name, netlarkExe, {QStringLiteral("--config"), startSettings}));
        minimalStarts.push_back(startupMs(display.name, QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--window")}));
    }

    // QProcess can't be copied, so each element is built in place from its braces, which works
    // only while Subject's constructor is not explicit. The references below go by position and
    // must follow this order. The empty address marks the subject that makes no checks.
    Subject subjects[] = {
        {"baseline", QStringLiteral("203.0.113.1")}, {"netlarkd", QStringLiteral("203.0.113.2")},
        {"tray", QStringLiteral("203.0.113.3")},     {"window", QStringLiteral("203.0.113.4")},
        {"minimal_window", QStringLiteral("")},
    };
    Subject& baseline = subjects[0];
    Subject& daemon = subjects[1];
    Subject& hidden = subjects[2];
    Subject& window = subjects[3];
    Subject& minimal = subjects[4];
    // The tray needs a notification area, so that subject runs on Xvfb; the
    // shown windows run offscreen, where a shown window is also the active one
    // (its caret blinks), as on a desktop where it has the focus.
    QProcessEnvironment xcbEnv = QProcessEnvironment::systemEnvironment();
    xcbEnv.insert(QStringLiteral("DISPLAY"), display.name);
    xcbEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcessEnvironment offscreenEnv = QProcessEnvironment::systemEnvironment();
    offscreenEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (Subject& subject : subjects) {
        subject.process.setProcessEnvironment(&subject == &hidden ? xcbEnv : offscreenEnv);
        subject.process.setStandardOutputFile(QProcess::nullDevice());
        subject.process.setStandardErrorFile(QProcess::nullDevice());
        const QString name = QString::fromLatin1(subject.name);
        if (&subject == &baseline) {
            subject.process.start(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--baseline"), QString::number(http.port()),
                                   QStringLiteral("/as/") + subject.address});
        } else if (&subject == &minimal) {
            subject.process.start(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--window")});
        } else {
            // The three programs differ in their address and in Hidden, which is set for the tray
            // subject alone; all of them check automatically.
            const QString file = settingsFor(name, subject.address, true, &subject == &hidden);
            if (file.isEmpty())
                return 1;
            subject.process.start(&subject == &daemon ? netlarkdExe : netlarkExe,
                                  {QStringLiteral("--config"), file});
        }
        // Returning here destroys the Subjects, and QProcess kills a child still running when it
        // is destroyed.
        if (!subject.process.waitForStarted(5000)) {
            std::fprintf(stderr, "%s did not start\n", subject.name);
            return 1;
        }
    }

    QElapsedTimer clock;
    clock.start();
    // Samples are due at fixed marks of 1, 2, 3 seconds and so on. Adding to the mark, not to the
    // current time, keeps a late round from shifting all later ones.
    qint64 nextSample = 1000;
    while (clock.elapsed() < qint64(seconds) * 1000) {
        while (clock.elapsed() < nextSample)
            QThread::msleep(20);
        nextSample += 1000;
        // The log and the time are read once per round, so every subject is judged by the same
        // state.
        const QByteArrayList requests = http.requests();
        const double now = double(clock.nsecsElapsed()) / 1e9;
        for (Subject& subject : subjects) {
            const QByteArray path = "GET /as/" + subject.address.toLatin1() + " ";
            const qint64 checks =
                subject.address.isEmpty()
                    ? 0
                    : std::count_if(requests.begin(), requests.end(),
                                    [&](const QByteArray& r) { return r.startsWith(path); });
            // Sampled in every round, even before the second check, so the per-thread maps also
            // hold threads that end early.
            const Sample s = subject.sample(now, checks);
            // The minimal window makes no checks: its span is the whole run after 15 s.
            if (&subject == &minimal) {
                if (now >= 15) {
                    if (!subject.first)
                        subject.first = s;
                    subject.last = s;
                    subject.rss.push_back(s.rssKiB);
                }
                continue;
            }
            // The first check also publishes the page, so measuring starts at the second.
            if (checks >= 2) {
                if (!subject.first)
                    subject.first = s;
                // last moves only when a new check shows up, so both ends lie shortly after a
                // check and the span holds whole cycles: from check 2 to check 5 it is three. In
                // the round that sets first, last is still empty, counts as 0 checks and gets the
                // same sample.
                if (checks > subject.last.value_or(Sample{}).checks)
                    subject.last = s;
                // Memory is taken every second from here on, not only when there is a new check.
                subject.rss.push_back(s.rssKiB);
            }
        }
    }
    // The programs end before the display does, because the tray subject is still a client of it.
    for (Subject& subject : subjects) {
        subject.process.terminate();
        if (!subject.process.waitForFinished(10000))
            subject.process.kill();
    }
    display.stop();

    std::printf("idle_bench: %d s, a check every %d s, window and minimal window offscreen, "
                "tray and start-up on Xvfb %s%s\n",
                seconds, QueryIntervalMs / 1000, qPrintable(display.name),
                tray ? " with a notification area (trayer)" : " without a notification area");
    // Number of checks the figures rest on, 0 when a subject has no span; a low number in the
    // output means a weak measurement.
    const auto span = [](const Subject& s) {
        return s.first && s.last ? s.last->checks - s.first->checks : 0;
    };
    const auto wakeups = [&](const char* label, const Subject& s, const Subject& base) {
        std::printf(
            "wakeups_per_min %-14s %8.1f  %s %8.1f  checks=%lld threads_max=%d ratio=%.2f\n", label,
            s.wakeupsPerMinute(), base.name, base.wakeupsPerMinute(),
            static_cast<long long>(span(s)), s.maxThreads,
            ratio(s.wakeupsPerMinute(), base.wakeupsPerMinute()));
    };
    wakeups("netlarkd", daemon, baseline);
    wakeups("tray", hidden, baseline);
    wakeups("window", window, baseline);
    // Wake-ups are measured against time, so this subject has a figure although it makes no
    // checks.
    wakeups("minimal_window", minimal, baseline);
    // The ratio from schedstat: the ticks of /proc/PID/stat are 10 ms, more
    // than the baseline spends in a whole run.
    const auto cpu = [&](const char* label, const Subject& s) {
        std::printf("cpu_ms_per_check %-14s %8.3f  baseline %8.3f  (stat ticks: %.2f, %.2f) "
                    "ratio=%.2f\n",
                    label, s.cpuPerCheck(false), baseline.cpuPerCheck(false), s.cpuPerCheck(true),
                    baseline.cpuPerCheck(true),
                    ratio(s.cpuPerCheck(false), baseline.cpuPerCheck(false)));
    };
    cpu("netlarkd", daemon);
    cpu("tray", hidden);
    cpu("window", window);
    const auto rss = [&](const char* label, const Subject& s, const Subject& base) {
        std::printf("rss_kib_median %-14s %8lld  %s %8lld  ratio=%.2f\n", label,
                    static_cast<long long>(s.medianRss()), base.name,
                    static_cast<long long>(base.medianRss()),
                    ratio(double(s.medianRss()), double(base.medianRss())));
    };
    // The daemon is compared with the baseline, which has no window either; the two subjects with
    // a user interface are compared with the minimal Qt Widgets window.
    rss("netlarkd", daemon, baseline);
    rss("window", window, minimal);
    rss("tray", hidden, minimal);
    const double windowStart = median(windowStarts);
    const double minimalStart = median(minimalStarts);
    std::printf(
        "startup_ms_to_first_paint window %8.1f  minimal_window %8.1f  runs=%d ratio=%.2f\n",
        windowStart, minimalStart, StartRuns, ratio(windowStart, minimalStart));
    return 0;
}
