// The window's question for an unknown SSH host key, against an OpenSSH server
// of the test's own: asked while the upload waits, answered back to the core.
#include "gui/FormFixture.h"
#include "peers/Sshd.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString Password = QStringLiteral("Pw#Frage-2718");

} // namespace

class FormHostKeyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answerReachesTheUpload_data();
    void answerReachesTheUpload();

private:
    peers::Sshd m_sshd;
    peers::TestDir m_home;
};

void FormHostKeyTest::initTestCase() {
    if (!peers::runningAsRoot())
        QSKIP("the test's sshd logs in a system user of its own: root only");
    // No known_hosts file of the user's trusts or contradicts the server.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY2(m_sshd.start(Password), m_sshd.output().constData());
}

void FormHostKeyTest::answerReachesTheUpload_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("trusted") << true;
    QTest::newRow("declined") << false;
}

void FormHostKeyTest::answerReachesTheUpload() {
    QFETCH(bool, answer);
    const QString site = answer ? QStringLiteral("ja.html") : QStringLiteral("nein.html");
    FormFixture f(QStringLiteral("[Settings]\r\nFTPHost=sftp://127.0.0.1:%1\r\nFTPUser=%2\r\n"
                                 "FTPSite=%3\r\nMsgLevel=4\r\neMail=0\r\n")
                      .arg(m_sshd.port())
                      .arg(m_sshd.user(), site)
                      .toUtf8());
    f.core->Settings().FTPPass = Password;
    f.answer = answer;
    QList<bool> busy;
    MessageBox::setResponder([&](const MessageBox::Request& request) {
        f.boxes.append(request);
        busy.append(f.core->Busy());
        return f.answer;
    });
    f.form->BtnGenerate->click();
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.form->BtnUpload->click();
    QVERIFY2(ended.wait(30000), qPrintable(f.listLines().join(u'\n')));
    QCOMPARE(ended.first().first().toBool(), answer);
    QCOMPARE(f.boxes.first().kind, MessageBox::Kind::Question);
    QVERIFY(f.boxes.first().text.contains(m_sshd.fingerprint()));
    // Asked while the upload waited for it.
    QCOMPARE(busy.first(), true);
    QCOMPARE(QFile::exists(m_sshd.home() + u'/' + site), answer);
    if (answer) {
        QCOMPARE(f.readFile(QStringLiteral("known_hosts")), m_sshd.knownHostsLine());
        QCOMPARE(f.boxes.size(), 1);
        return;
    }
    QVERIFY(!QFile::exists(f.path(QStringLiteral("known_hosts"))));
    // The refusal is a failure of the manual upload: its box follows the question.
    QTRY_COMPARE(f.boxes.size(), 2);
    QCOMPARE(f.boxes[1].kind, MessageBox::Kind::Error);
    QVERIFY2(
        f.boxes[1].text.endsWith(QStringLiteral("(%1) nicht angenommen").arg(m_sshd.fingerprint())),
        qPrintable(f.boxes[1].text));
}

QTEST_MAIN(FormHostKeyTest)
#include "form_host_key_test.moc"
