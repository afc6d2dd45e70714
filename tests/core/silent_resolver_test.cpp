// A resolver that never answers, in a network namespace of the test's own:
// while a check waits for it, the event loop goes on, and a close neither
// waits for the lookup nor for the worker that asked.
#include "core/CoreFixture.h"
#include "core/LoopProbe.h"
#include "core/platform/LarkTimer.h"
#include "peers/NetNs.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

enum class Start { Button, Countdown, Mail };

// How long a close may take.
constexpr qint64 MaxCloseMs = 1000;

} // namespace

Q_DECLARE_METATYPE(Start)

class SilentResolverTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void checkWhileTheResolverIsSilent_data();
    void checkWhileTheResolverIsSilent();

private:
    // Drops the questions so far; true when there were any.
    bool questionsAsked();

    // The resolver's server: it takes every question and answers none.
    int m_dns = -1;
};

void SilentResolverTest::initTestCase() {
    NETLARK_REQUIRE_NETNS();
    m_dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(m_dns >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(m_dns, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    // One wait that outlasts each case.
    QVERIFY2(peers::netns::setResolvConf("nameserver 127.0.0.1\noptions timeout:5 attempts:1\n"),
             qPrintable(peers::netns::failure()));
}

void SilentResolverTest::cleanupTestCase() {
    if (m_dns >= 0)
        ::close(m_dns);
}

bool SilentResolverTest::questionsAsked() {
    bool asked = false;
    char buffer[512];
    while (::recv(m_dns, buffer, sizeof buffer, 0) > 0)
        asked = true;
    return asked;
}

void SilentResolverTest::checkWhileTheResolverIsSilent_data() {
    QTest::addColumn<bool>("router");
    QTest::addColumn<QString>("host"); // the address source, the FTP host or the mail server
    QTest::addColumn<Start>("start");

    QTest::newRow("router mode, http") << true << u"ip.silent.test/ip"_s << Start::Button;
    QTest::newRow("router mode, https") << true << u"https://ip.silent.test/ip"_s << Start::Button;
    // The countdown looks up this computer's own name, which the namespace's
    // hosts file does not hold.
    QTest::newRow("direct mode, own name") << false << u"ftp.silent.test"_s << Start::Countdown;
    QTest::newRow("direct mode, FTP host") << false << u"ftp.silent.test"_s << Start::Button;
    QTest::newRow("mail server") << true << u"mail.silent.test"_s << Start::Mail;
}

void SilentResolverTest::checkWhileTheResolverIsSilent() {
    QFETCH(bool, router);
    QFETCH(QString, host);
    QFETCH(Start, start);

    CoreFixture f;
    TSettings& s = f.settings();
    s.MsgLevel = 4;
    s.Router = router;
    s.FTPHost = router ? u"ftp.example.org"_s : host;
    if (router && start != Start::Mail)
        s.IPSource = host;
    s.Mail.Server = host;
    s.Mail.From = u"lark@example.org"_s;
    s.Mail.To = u"anna@example.org"_s;
    s.Mail.Auth = u"no"_s;
    TTestCore& core = *f.core;
    core.FChainRun = false;
    core.FAutoMode = start == Start::Countdown;
    questionsAsked();

    const LoopProbe probe;
    QTimer::singleShot(0, &core, [&core, start] {
        switch (start) {
        case Start::Button:
            core.BtnGetIPClick();
            break;
        case Start::Countdown:
            core.Timer->setTag(stCountdown);
            core.FCountdown = 1;
            core.TimerTimer();
            break;
        case Start::Mail:
            core.SendNotification(true);
            break;
        }
    });
    QTest::qWait(1000);
    QVERIFY2(probe.late() <= LoopProbe::MaxLateMs,
             qPrintable(u"the event loop stood still for %1 ms"_s.arg(probe.late())));
    QVERIFY2(questionsAsked(), "the resolver was never asked");
    // Still waiting for the answer.
    QVERIFY2(!f.report().contains("unauffindbar") && !f.report().contains("gescheitert"),
             f.report().constData());

    QElapsedTimer closing;
    closing.start();
    core.FormCloseQuery();
    f.core.reset();
    QVERIFY2(closing.elapsed() <= MaxCloseMs,
             qPrintable(u"the close took %1 ms"_s.arg(closing.elapsed())));
}

NETLARK_NETNS_TEST_MAIN(SilentResolverTest)
#include "silent_resolver_test.moc"
