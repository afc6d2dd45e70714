// The window's event loop runs on while the network stalls: during an upload,
// during a mail, and when the window closes in the middle of a transfer.
#include "core/ftp/UploadPath.h"
#include "core/platform/IniFile.h"
#include "gui/FormFixture.h"
#include "peers/FaultPeer.h"
#include "peers/FtpServer.h"
#include "peers/MailPeers.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Lerche-7");

// Ticks every 50 ms and keeps the longest gap between two ticks: how long the
// event loop was kept from running.
class TickWatch {
public:
    TickWatch() {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_largestGap = std::max(m_largestGap, m_sinceTick.restart()); });
        m_sinceTick.start();
        m_timer.start();
    }
    // Counting the gap still open.
    qint64 largestGap() const { return std::max(m_largestGap, m_sinceTick.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_largestGap = 0;
};

// Restores the program's FTP waits after a case that shortened them.
class LimitsGuard {
public:
    LimitsGuard()
        : m_saved(uploadLimits()) {}
    ~LimitsGuard() { uploadLimits() = m_saved; }

private:
    UploadLimits m_saved;
};

// The FTP settings as the user types them, and a generated page to upload.
void prepareUpload(FormFixture& f, quint16 port) {
    TFrmLark& form = *f.form;
    form.EdHost->setEditText(QStringLiteral("127.0.0.1:%1").arg(port));
    form.EdUser->setEditText(User);
    form.EdPass->setText(Password);
    form.EdSite->setEditText(QStringLiteral("/index.html"));
    form.EdLevel->setValue(4);
    form.show();
    form.BtnGenerate->click();
}

} // namespace

class FormResponsiveTest : public QObject {
    Q_OBJECT
private slots:
    void stalledUpload_data();
    void stalledUpload();
    void stalledMail_data();
    void stalledMail();
    void closeDuringStalledUpload();
};

void FormResponsiveTest::stalledUpload_data() {
    QTest::addColumn<bool>("greets");
    QTest::newRow("no greeting") << false;
    QTest::newRow("no reply after the data") << true;
}

void FormResponsiveTest::stalledUpload() {
    QFETCH(bool, greets);
    // A server that never greets: accepted, never answered.
    peers::FaultPeer silent;
    peers::FaultFtpPeer stalling;
    quint16 port = 0;
    if (greets) {
        QVERIFY2(stalling.start(QStringLiteral("stall-reply"), User, Password),
                 stalling.output().constData());
        port = stalling.port();
    } else {
        QVERIFY(silent.listen());
        port = silent.port();
    }
    const LimitsGuard guard;
    uploadLimits().connectTimeout = 2000;
    uploadLimits().transferTimeout = 2000;

    FormFixture f;
    prepareUpload(f, port);
    QVERIFY(f.form->BtnUpload->isEnabled());
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    QElapsedTimer upload;
    upload.start();
    const TickWatch watch;
    f.form->BtnUpload->click();
    QVERIFY(f.core->Busy());
    QVERIFY(ended.wait(15000));
    const qint64 waited = upload.elapsed();

    QCOMPARE(ended.first().at(0).toBool(), false);
    // The failure, then what the server did.
    QCOMPARE(f.listLines().mid(f.listLines().size() - 2),
             (QStringList{greets ? QStringLiteral("FTP-Upload gescheitert")
                                 : QStringLiteral("FTP-Login gescheitert"),
                          QStringLiteral("127.0.0.1:%1: keine Antwort in 2 s").arg(port)}));
    // The server kept the upload waiting; the window went on meanwhile.
    QVERIFY2(waited >= 1500, qPrintable(QString::number(waited)));
    QVERIFY2(watch.largestGap() < 500, qPrintable(QString::number(watch.largestGap())));
}

void FormResponsiveTest::stalledMail_data() {
    using P = peers::MailFaultPeer;
    QTest::addColumn<QList<P::Step>>("script");
    QTest::newRow("no greeting") << QList<P::Step>{P::sleep(2.0), P::close()};
    QTest::newRow("no answer to EHLO")
        << QList<P::Step>{P::send("220 fault peer\r\n"), P::line(), P::sleep(2.0), P::close()};
}

void FormResponsiveTest::stalledMail() {
    QFETCH(QList<peers::MailFaultPeer::Step>, script);
    peers::MailFaultPeer peer;
    QVERIFY(peer.start(script));

    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    TMailData& mail = f.core->Settings().Mail;
    mail.Server = peer.server();
    mail.From = QStringLiteral("lark@example.org");
    mail.To = QStringLiteral("owner@example.org");
    mail.Auth = QStringLiteral("no");
    QSignalSpy ended(f.core.get(), &TLarkCore::mailEnded);
    QElapsedTimer sending;
    sending.start();
    const TickWatch watch;
    f.core->SendNotification(true);
    QVERIFY(f.core->Busy());
    QVERIFY(ended.wait(15000));
    const qint64 waited = sending.elapsed();

    QCOMPARE(ended.first().at(0).toBool(), false);
    // The status bar shows the last line: the failure's detail.
    QVERIFY2(f.form->StatusText->text().endsWith(QStringLiteral("] ") + peer.server() +
                                                 QStringLiteral(": Verbindung abgebrochen")),
             qPrintable(f.form->StatusText->text()));
    QVERIFY2(waited >= 1500, qPrintable(QString::number(waited)));
    QVERIFY2(watch.largestGap() < 500, qPrintable(QString::number(watch.largestGap())));
}

void FormResponsiveTest::closeDuringStalledUpload() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(QStringLiteral("stall-reply"), User, Password), peer.output().constData());
    // The program's own waits, far longer than the test: only closing ends the transfer.
    QCOMPARE(uploadLimits().transferTimeout, UploadLimits().transferTimeout);

    FormFixture f;
    prepareUpload(f, peer.port());
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.form->BtnUpload->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.listLines().contains(QStringLiteral("FTP-Upload gestartet")), 10000);
    // The page has gone out; the final reply never comes.
    QTest::qWait(500);
    QVERIFY(f.core->Busy());
    QVERIFY(ended.isEmpty());

    // Found, but not yet on the server: what was published before stays on record.
    const QStringList addrs{QStringLiteral("198.51.100.23"), QStringLiteral("2001:db8::23")};
    f.core->FCurrentAddrs = QStringList{QStringLiteral("203.0.113.99")};
    f.core->FPublishedAddrs.addrs = addrs;
    QSignalSpy closed(f.form.get(), &TFrmLark::closed);
    f.form->close();
    QCOMPARE(closed.size(), 1);

    f.form.reset();
    QElapsedTimer teardown;
    teardown.start();
    f.core.reset();
    // The transfer is abandoned at once, not at its next progress report.
    QVERIFY2(teardown.elapsed() < 1000, qPrintable(QString::number(teardown.elapsed())));

    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.readString(u"OldAdr", u"Adr1", {}), addrs[0]);
    QCOMPARE(ini.readString(u"OldAdr", u"Adr2", {}), addrs[1]);
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr3"));
}

QTEST_MAIN(FormResponsiveTest)
#include "form_responsive_test.moc"
