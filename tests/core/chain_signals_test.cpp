// The order of the core's signals in whole runs, from the command to the
// run's end, as a face sees them: nginx as the address source, pure-ftpd for
// the upload, aiosmtpd for the mail.
#include "core/CoreFixture.h"
#include "core/ftp/UploadPath.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/MailPeers.h"

#include <QTest>

namespace {

const QString User = QStringLiteral("lark");
// The password is not in the ini text that settings() builds. signalOrder() puts it into the
// loaded settings in memory, and the same constant sets up the FTP server's account.
const QString Password = QStringLiteral("Pw#Folge-1618");
const QString Address = QStringLiteral("198.51.100.9");
// This recipient goes into the mail peer's refuse list in initTestCase() and into the "mail
// failing" row as To. Both must name the same address, or that row's mail would go out.
const QString Refused = QStringLiteral("niemand@example.org");
// Milliseconds for a whole run to reach its last signal. The wait ends as soon as the signal is
// there, so a generous value costs time only when a run hangs.
constexpr int Wait = 15000;

// How a run is started.
enum class Start { Once, Automatic, Offline };

// The words are compared literally with the rows of signalOrder_data(), so a change here needs the
// same change there. With no default case the compiler can warn about an unhandled state; such a
// state gives an empty name, and the entry "activity " matches no row.
QString activityName(TActivityState state) {
    switch (state) {
    case TActivityState::asPause:
        return QStringLiteral("pause");
    case TActivityState::asActive:
        return QStringLiteral("active");
    case TActivityState::asError:
        return QStringLiteral("error");
    case TActivityState::asUncertain:
        return QStringLiteral("uncertain");
    }
    return {};
}

// Works like activityName(): the expected lists repeat these words, and a state without a case
// leaves the entry "automat " without a name.
QString automatName(TAutomat state) {
    switch (state) {
    case TAutomat::Off:
        return QStringLiteral("off");
    case TAutomat::Waiting:
        return QStringLiteral("waiting");
    case TAutomat::Checking:
        return QStringLiteral("checking");
    case TAutomat::Halted:
        return QStringLiteral("halted");
    }
    return {};
}

// The status lines that say a step has begun or ended, by their start.
const QStringList StepLines{
    QStringLiteral("IP-Adresse ermittelt"), QStringLiteral("Seitengenerierung"),
    QStringLiteral("Offline-Seite"),        QStringLiteral("FTP-Login"),
    QStringLiteral("FTP-Upload"),           QStringLiteral("FTP-Fehler"),
    QStringLiteral("Mailversand"),
};

// Every signal of the core that a face follows, one entry each, in the order
// they came.
class Recorder {
public:
    // The core is the context object of every connection, so the connections end with the core and
    // not with the recorder. The lambdas hold a pointer to the recorder, which must therefore stay
    // where it is while the core can signal.
    explicit Recorder(TLarkCore& core) {
        QObject::connect(&core, &TLarkCore::activityChanged, &core,
                         [this](TActivityState state, bool trayOnly) {
                             // No expected list contains " (tray)", so a change meant for the tray
                             // alone would fail the comparison instead of passing as an ordinary
                             // one.
                             add(QStringLiteral("activity ") + activityName(state) +
                                 (trayOnly ? QStringLiteral(" (tray)") : QString()));
                         });
        // The second argument is left unnamed and out of the entry: the expected lists fix the
        // state only.
        QObject::connect(&core, &TLarkCore::automatChanged, &core, [this](TAutomat state, qint64) {
            add(QStringLiteral("automat ") + automatName(state));
        });
        QObject::connect(&core, &TLarkCore::uploadReadyChanged, &core, [this](bool ready) {
            add(ready ? QStringLiteral("upload ready") : QStringLiteral("upload not ready"));
        });
        QObject::connect(&core, &TLarkCore::currentDataChanged, &core,
                         [this] { add(QStringLiteral("current data")); });
        // Both flags go into one entry: ok and mail both true give "uploadEnded ok, mail follows".
        QObject::connect(&core, &TLarkCore::uploadEnded, &core, [this](bool ok, bool mail) {
            add(QStringLiteral("uploadEnded ") + outcome(ok) +
                (mail ? QStringLiteral(", mail follows") : QString()));
        });
        QObject::connect(&core, &TLarkCore::mailEnded, &core,
                         [this](bool ok) { add(QStringLiteral("mailEnded ") + outcome(ok)); });
        // This signal carries failed where the other two carry ok. It is inverted so that
        // checkEnded(true) reads "checkEnded failed", in the same words as the others.
        QObject::connect(&core, &TLarkCore::checkEnded, &core, [this](bool failed) {
            add(QStringLiteral("checkEnded ") + outcome(!failed));
        });
        QObject::connect(&core, &TLarkCore::statusMessage, &core, [this](const TStatusMsg& msg) {
            // The first character of a status text is a mark in front of the message, so the
            // comparison starts behind it.
            const QString text = msg.text.mid(1);
            // The loop does not stop at a match. That gives one entry per message only because no
            // text in StepLines is the beginning of another; keep it so when adding one.
            for (const QString& step : StepLines)
                if (text.startsWith(step))
                    add(u'"' + text.section(u' ', 0, 1) + u'"');
        });
    }
    QStringList events;

private:
    static QString outcome(bool ok) { return ok ? QStringLiteral("ok") : QStringLiteral("failed"); }
    void add(const QString& event) { events.append(event); }
};

} // namespace

// Lets QTest carry a Start in a data column. The macro specializes a template of Qt, so it has to
// stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Start)

class ChainSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void signalOrder_data();
    void signalOrder();

private:
    QByteArray settings(bool mail, const QString& to) const;
    // The file name must match FTPSite in settings(), seen from the FTP account's home.
    QString uploaded() const { return m_ftp.home() + QStringLiteral("/index.html"); }

    peers::HttpServer m_http;
    peers::PureFtpd m_ftp;
    peers::SmtpPeer m_smtp;
};

void ChainSignalsTest::initTestCase() {
    // Skipping here skips every row of the test, and it comes before the first peer is started.
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    QVERIFY2(m_http.start(), m_http.output().constData());
    peers::SmtpPeer::Options mail;
    mail.refuse = QStringList{Refused};
    QVERIFY2(m_smtp.start(mail), m_smtp.output().constData());
    QVERIFY2(m_ftp.start(User, Password), m_ftp.output().constData());
    // Set through the reference that uploadLimits() returns, once, before the first row runs.
    uploadLimits().connectTimeout = 3000;
    uploadLimits().transferTimeout = 3000;
}

// Runs after each row. Without it the page of one row would still be there for the next, and the
// final check for the file would prove nothing. For a missing file remove() just returns false.
void ChainSignalsTest::cleanup() {
    QFile::remove(uploaded());
}

QByteArray ChainSignalsTest::settings(bool mail, const QString& to) const {
    // Each arg() call fills the lowest placeholder still left, so the calls must keep the order %1
    // to %7. With mail true, %5 gives eMail=1.
    return QStringLiteral("[Settings]\r\nRouter=1\r\nIPSource=127.0.0.1:%1/as/%2\r\n"
                          "FTPHost=127.0.0.1:%3\r\nFTPUser=%4\r\nFTPSite=/index.html\r\n"
                          "FTPPassive=1\r\nIntervall=3\r\nMsgLevel=4\r\neMail=%5\r\n"
                          "[SendMail]\r\nServer=%6\r\nFrom=lark@example.org\r\n"
                          "To=%7\r\nAuth=no\r\n")
        .arg(m_http.port())
        .arg(Address)
        .arg(m_ftp.port())
        .arg(User)
        .arg(mail ? 1 : 0)
        .arg(m_smtp.server(), to)
        .toLatin1();
}

void ChainSignalsTest::signalOrder_data() {
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");

    // The address query, as the chain starts it; automat: what automatic
    // mode is said to do meanwhile.
    const auto query = [](const QString& automat) {
        // The activity is back to pause before the new data is announced. The automat entry is
        // there in a single run too, then as "off".
        return QStringList{"activity active", "automat " + automat, "activity pause",
                           "current data", "\"IP-Adresse ermittelt\""};
    };
    const QStringList generate{"upload ready", "\"Seitengenerierung ausgeführt\""};
    const QStringList upload{"\"FTP-Login gestartet\"", "activity active",
                             "\"FTP-Upload gestartet\"", "\"FTP-Upload OK\"", "activity pause"};
    // This pause comes on top of the one that ends the upload, so an automatic run records
    // "activity pause" once more here.
    const QStringList finish{"activity pause", "automat waiting"};
    const QString anna = QStringLiteral("anna@example.org");

    // The parentheses make the inner operators append to the string list; without them each piece
    // would go to the row as a column of its own. This row adds up to 5 + 2 + 1 + 5 + 1 = 14
    // entries; the automatic one has 3 more.
    QTest::newRow("once") << Start::Once << false << anna
                          << (query("off")
                              << generate << "upload not ready" << upload << "uploadEnded ok");
    QTest::newRow("automatic") << Start::Automatic << false << anna
                               << (query("checking")
                                   << generate << "upload not ready" << upload << "uploadEnded ok"
                                   << finish << "checkEnded ok");
    // No page waited for an upload: nothing to say about it.
    QTest::newRow("offline")
        << Start::Offline << false << anna
        << (QStringList{"\"Offline-Seite vorbereiten\"", "current data", "automat off"}
            << upload << "uploadEnded ok");
    // The check ends once the mail is out.
    QTest::newRow("with mail") << Start::Automatic << true << anna
                               << (query("checking")
                                   << generate << "upload not ready" << upload
                                   << "uploadEnded ok, mail follows"
                                   << "\"Mailversand OK\""
                                   << "mailEnded ok" << finish << "checkEnded ok");
    // The upload succeeds and is reported so, yet the check as a whole counts as failed because of
    // the mail. The colon belongs to the entry, as the text is cut at spaces only.
    QTest::newRow("mail failing") << Start::Automatic << true << Refused
                                  << (query("checking")
                                      << generate << "upload not ready" << upload
                                      << "uploadEnded ok, mail follows"
                                      << "\"Mailversand gescheitert:\""
                                      << "mailEnded failed" << finish << "checkEnded failed");
}

void ChainSignalsTest::signalOrder() {
    QFETCH(Start, start);
    QFETCH(bool, mail);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    CoreFixture f(settings(mail, to));
    f.settings().FTPPass = Password;
    f.writeFile(QStringLiteral("Online.htm"), "<p>%IP%</p>\r\n");
    // Connected before the run is started, so that signals sent from within the click itself are
    // recorded too.
    Recorder recorder(*f.core);
    switch (start) {
    case Start::Once:
        f.core->BtnActionClick(TChainKind::ckOnce);
        break;
    case Start::Automatic:
        f.core->BtnActionClick(TChainKind::ckAutomatic);
        break;
    case Start::Offline:
        f.core->BtnOfflineClick();
        break;
    }
    // A run without a finishing step ends with its upload.
    const QString last =
        start == Start::Automatic ? QStringLiteral("checkEnded") : QStringLiteral("uploadEnded");
    // The prefix matches "ok" and "failed" alike, so a failed run ends the wait at once and the
    // comparison below shows its list. An automatic run must be awaited up to checkEnded, since
    // uploadEnded comes earlier and the list would still be too short.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(recorder.events.cbegin(), recorder.events.cend(),
                    [&](const QString& event) { return event.startsWith(last); }),
        Wait);
    // The whole list is compared, so an additional, missing or swapped signal fails the row.
    QCOMPARE(recorder.events, expected);
    QVERIFY(QFile::exists(uploaded()));
}

QTEST_GUILESS_MAIN(ChainSignalsTest)
#include "chain_signals_test.moc"
