// The form's upload step end to end: the real pure-ftpd for the main paths,
// the scripted FTP peer for refusals and faults.
#include "FormFixture.h"
#include "FtpServer.h"
#include "LarkTimer.h"
#include "MailPeers.h"
#include "UploadPath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Pw#Geheim-4711");
// Bytes a text-mode transfer would change.
const QByteArray Page = QByteArrayLiteral("<html>\r\n\x00\x01\xe4\xff 1.2.3.4\n</html>\r\n");

// A form with a generated page, ready to upload to 127.0.0.1:port.
void prepare(FormFixture& f, quint16 port, const QString& site, bool passive = true) {
    f.form->EdLevel->setValue(4);
    f.form->EdIP->setText("1.2.3.4");
    f.form->EdHost->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(port));
    f.form->EdUser->setCurrentText(User);
    f.form->EdPass->setText(Password);
    f.form->EdSite->setCurrentText(site);
    f.form->CbPassive->setChecked(passive);
    f.form->CbMail->setChecked(false);
    f.form->EdGen->setText(f.path("Lark.htm"));
    f.writeFile("Lark.htm", Page);
    f.form->BtnUpload->setEnabled(true);
    f.form->BtnClearClick();
}

void enterAutoMode(FormFixture& f) {
    f.form->FAutoMode = true;
    f.form->FInterval = 7;
    f.form->FCountdown = 2;
    // The interval that page generation left.
    f.form->Timer->setInterval(750);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void verifyRearmed(FormFixture& f) {
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stCountdown));
    QCOMPARE(f.form->Timer->interval(), 10000);
    QCOMPARE(f.form->FCountdown, 7);
}

} // namespace

class UploadFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void missingSettings_data();
    void missingSettings();
    void upload_data();
    void upload();
    void automaticModeFinishesWithoutChangingTheInterval();
    void pathEndingInSlash();
    void refusedLogin_data();
    void refusedLogin();
    void missingLocalPage();
    void faultsDuringTransfer_data();
    void faultsDuringTransfer();
    void passwordNeverLogged();
    void mailStepAfterSuccessOnly();
    void offlinePageHandsOnlineFalseToTheMailStep();
    void noSecondUploadWhileOneRuns();

private:
    peers::PureFtpd m_server;
    bool m_haveServer = false;
};

void UploadFormTest::initTestCase() {
    if (peers::runningAsRoot()) {
        QVERIFY2(m_server.start(User, Password, "start"), m_server.output().constData());
        QVERIFY(m_server.makeDir("htdocs/ip"));
        QVERIFY(m_server.makeDir("start/ip"));
        m_haveServer = true;
    }
    uploadLimits().transferTimeout = 1000;
}

void UploadFormTest::cleanup() {
    for (const QString& name : QDir(m_server.home() + "/start").entryList(QDir::Files))
        QFile::remove(m_server.home() + "/start/" + name);
}

void UploadFormTest::missingSettings_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("message");
    QTest::newRow("host") << "ab"
                          << "/index.html"
                          << "kein FTP-Host eingetragen";
    QTest::newRow("site") << "127.0.0.1"
                          << "/a"
                          << "keine FTP-Seite eingetragen";
}

void UploadFormTest::missingSettings() {
    QFETCH(QString, host);
    QFETCH(QString, site);
    QFETCH(QString, message);
    FormFixture f;
    prepare(f, 21, site);
    f.form->EdHost->setCurrentText(host);
    enterAutoMode(f);
    f.form->FPublished = true;
    f.form->Timer->setEnabled(true);
    f.form->UploadPage(true);
    QCOMPARE(f.listLines(), QStringList{message});
    QVERIFY(!f.form->Timer->enabled());
    QVERIFY(!f.form->BtnUpload->isEnabled());
    QVERIFY(f.form->FPublished);
}

void UploadFormTest::upload_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QString>("shown");
    QTest::newRow("absolute, passive") << "/htdocs/ip/index.html" << true << "htdocs/ip/index.html"
                                       << "/htdocs/ip/index.html";
    QTest::newRow("absolute, active") << "/htdocs/ip/index.html" << false << "htdocs/ip/index.html"
                                      << "/htdocs/ip/index.html";
    QTest::newRow("root") << "/index.html" << true << "index.html"
                          << "/index.html";
    QTest::newRow("relative") << "ip/index.html" << true << "start/ip/index.html"
                              << "ip/index.html";
    QTest::newRow("file only") << "index.html" << false << "start/index.html"
                               << "index.html";
    QTest::newRow("refused directory") << "/nowhere/index.html" << true << "start/index.html"
                                       << "index.html";
}

void UploadFormTest::upload() {
    QFETCH(QString, site);
    QFETCH(bool, passive);
    QFETCH(QString, onDisk);
    QFETCH(QString, shown);
    if (!m_haveServer)
        QSKIP("pure-ftpd runs only as root");
    FormFixture f;
    prepare(f, m_server.port(), site, passive);
    QFile::remove(m_server.home() + '/' + onDisk);
    f.form->UploadPage(true);
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Upload OK mit 1.2.3.4 als " + shown}));
    QCOMPARE(readFile(m_server.home() + '/' + onDisk), Page);
    QVERIFY(f.form->FPublished);
    QVERIFY(!f.form->Timer->enabled());
    QVERIFY(!f.form->BtnUpload->isEnabled());
    QVERIFY(f.boxes.isEmpty());
}

void UploadFormTest::automaticModeFinishesWithoutChangingTheInterval() {
    if (!m_haveServer)
        QSKIP("pure-ftpd runs only as root");
    FormFixture f;
    prepare(f, m_server.port(), "/htdocs/ip/auto.html");
    enterAutoMode(f);
    f.form->UploadPage(true);
    QCOMPARE(f.listLines().last(),
             QStringLiteral("FTP-Upload OK mit 1.2.3.4 als /htdocs/ip/auto.html"));
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stFinish));
    QCOMPARE(f.form->Timer->interval(), 750);
    QCOMPARE(f.form->FCountdown, 2);
}

void UploadFormTest::pathEndingInSlash() {
    if (!m_haveServer)
        QSKIP("pure-ftpd runs only as root");
    FormFixture f;
    prepare(f, m_server.port(), "/htdocs/ip/");
    enterAutoMode(f);
    f.form->FPublished = true;
    f.form->UploadPage(true);
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Upload gescheitert"}));
    QVERIFY(!f.form->FPublished);
    verifyRearmed(f);
}

void UploadFormTest::refusedLogin_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("automatic");
    QTest::newRow("wrong password") << QString() << false;
    QTest::newRow("wrong password, automatic") << QString() << true;
    QTest::newRow("port out of range") << "127.0.0.1:70000" << true;
    QTest::newRow("port not a number") << "127.0.0.1:ftp" << true;
}

void UploadFormTest::refusedLogin() {
    QFETCH(QString, host);
    QFETCH(bool, automatic);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, "ein anderes"), peer.output().constData());
    FormFixture f;
    prepare(f, peer.port(), "/index.html");
    if (!host.isEmpty())
        f.form->EdHost->setCurrentText(host);
    if (automatic)
        enterAutoMode(f);
    f.form->FPublished = true;
    f.form->UploadPage(true);
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Login gescheitert"}));
    QVERIFY(!f.form->FPublished);
    if (automatic)
        verifyRearmed(f);
    else
        QVERIFY(!f.form->Timer->enabled());
}

void UploadFormTest::missingLocalPage() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    FormFixture f;
    prepare(f, peer.port(), "/index.html");
    f.form->EdGen->setText(f.path("fehlt.htm"));
    enterAutoMode(f);
    f.form->UploadPage(true);
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Fehler: Datei " + f.path("fehlt.htm") +
                                             " kann nicht geöffnet werden"}));
    QVERIFY(!f.form->FPublished);
    verifyRearmed(f);
}

void UploadFormTest::faultsDuringTransfer_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("refused store") << "refuse-stor";
    QTest::newRow("drop") << "drop";
    QTest::newRow("stall") << "stall-data";
}

void UploadFormTest::faultsDuringTransfer() {
    QFETCH(QString, mode);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    FormFixture f;
    prepare(f, peer.port(), "/index.html");
    // Big enough that a server that stops reading stops the transfer.
    f.writeFile("Lark.htm", QByteArray(32 * 1024 * 1024, 'x'));
    enterAutoMode(f);
    f.form->UploadPage(true);
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Upload gescheitert"}));
    QVERIFY(!f.form->FPublished);
    verifyRearmed(f);
}

void UploadFormTest::passwordNeverLogged() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    FormFixture f;
    prepare(f, peer.port(), "/index.html");
    f.form->CbLog->setChecked(true);
    f.form->FReportErrors = true;
    f.form->UploadPage(true);
    f.form->EdPass->setText(Password + "x");
    f.form->UploadPage(true);

    const QStringList lines = f.listLines();
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.contains("FTP-Login gescheitert"));
    QByteArray log;
    for (const QString& name : QDir(f.dir.path()).entryList({"*.log"}))
        log += f.readFile(name);
    QVERIFY(log.contains("FTP-Login gescheitert"));
    QVERIFY(!log.contains(Password.toUtf8()));
    QVERIFY(!lines.join('\n').contains(Password));
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(!f.boxes.first().text.contains(Password));
}

void UploadFormTest::mailStepAfterSuccessOnly() {
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start("ok", User, Password), ftp.output().constData());
    peers::SmtpPeer smtp;
    QVERIFY2(smtp.start(), smtp.output().constData());
    FormFixture f;
    prepare(f, ftp.port(), "/index.html");
    f.form->FMailData.Server = smtp.server();
    f.form->FMailData.From = "lark@example.org";
    f.form->FMailData.To = "leser@example.org";
    f.form->FMailData.Subject = "Neue Adresse %IP%";
    f.form->FMailData.Text = "Adresse %IP%";

    f.form->UploadPage(true); // mail off
    f.form->CbMail->setChecked(true);
    f.form->EdPass->setText("falsch");
    f.form->UploadPage(true); // login fails
    QCOMPARE(smtp.messages().size(), 0);

    f.form->EdPass->setText(Password);
    f.form->UploadPage(true);
    QCOMPARE(smtp.messages().size(), 1);
    QVERIFY(smtp.messages().first().data.contains("Adresse 1.2.3.4"));
}

void UploadFormTest::offlinePageHandsOnlineFalseToTheMailStep() {
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start("ok", User, Password), ftp.output().constData());
    peers::SmtpPeer smtp;
    QVERIFY2(smtp.start(), smtp.output().constData());
    FormFixture f;
    prepare(f, ftp.port(), "/index.html");
    f.form->CbMail->setChecked(true);
    f.form->FMailData.Server = smtp.server();
    f.form->FMailData.From = "lark@example.org";
    f.form->FMailData.To = "leser@example.org";
    f.form->FMailData.Text = "Adresse %IP%";
    f.form->BtnOfflineClick();
    QVERIFY(f.listLines().contains("FTP-Upload OK mit offline als /index.html"));
    QCOMPARE(readFile(ftp.home() + "/index.html"), f.readFile("Lark.htm"));
    QCOMPARE(smtp.messages().size(), 1);
    QVERIFY(smtp.messages().first().data.contains("Adresse offline"));
}

void UploadFormTest::noSecondUploadWhileOneRuns() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    FormFixture f;
    prepare(f, peer.port(), "/index.html");
    // Fires from the event loop that the transfer's reports run.
    bool nested = false;
    QTimer::singleShot(0, f.form.get(), [&] {
        nested = true;
        f.form->UploadPage(true);
    });
    f.form->UploadPage(true);
    QVERIFY(nested);
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Upload OK mit 1.2.3.4 als /index.html"}));
    QCOMPARE(readFile(peer.home() + "/index.html"), Page);
}

QTEST_MAIN(UploadFormTest)
#include "upload_form_test.moc"
