// What the window publishes after its settings were edited: a change to what
// or where is published brings a new publication at the next check, even
// with the address unchanged; other changes do not. Against real servers:
// nginx as the address source, pure-ftpd, aiosmtpd.
#include "core/ftp/UploadPath.h"
#include "core/platform/LarkTimer.h"
#include "gui/DlgMail.h"
#include "gui/FormFixture.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/MailPeers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// Publishes once, changes one setting in the window and checks what the next check does while the
// address stays the same. The servers start once in initTestCase and serve all rows, so each row
// removes the uploaded pages first and counts mails from the number already there. settings builds
// an ini text that points at these servers, and edit makes the change through the window's own
// controls. The outcome is then read from the window's list, the mails received and the file on
// the FTP server.
const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Pw#Seite-4711");
const QString Address = QStringLiteral("198.51.100.7");
const QString Address6 = QStringLiteral("2001:db8::7");
// An upper limit in milliseconds; the waiting macros go on as soon as their condition holds.
constexpr int Wait = 15000;

// One value for each branch of edit. None visits the settings page and leaves it without touching
// a control.
enum class Change {
    None,
    Level,
    Host,
    User,
    Password,
    Site,
    Template,
    AddPages,
    Family,
    Mail,
};

// What the next check does.
enum class Outcome { Unchanged, Published, LoginFails };

} // namespace

// Lets both enums be columns of the data table. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Outcome)

class FormPublicationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nextCheckAfterAChange_data();
    void nextCheckAfterAChange();

private:
    QByteArray settings(bool automat) const;
    void edit(FormFixture& f, Change change);

    // Members, so that the servers run through all rows; the mails in m_smtp add up from row to
    // row.
    peers::HttpServer m_http;
    peers::PureFtpd m_ftp;
    peers::SmtpPeer m_smtp;
};

void FormPublicationTest::initTestCase() {
    // A skip in initTestCase skips every test of the class.
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    // IPSource6 asks [::1] on the same port as the IPv4 source, so the server must listen there
    // too.
    QVERIFY2(m_http.start({QHostAddress(QHostAddress::LocalHostIPv6)}),
             m_http.output().constData());
    // Requested as /static/v6 by the IPSource6 line in settings; the IPv4 source carries its
    // address in the request path instead.
    QVERIFY(m_http.setPage(QStringLiteral("v6"), peers::addressPage("2001:db8::7")));
    QVERIFY2(m_ftp.start(User, Password), m_ftp.output().constData());
    QVERIFY2(m_smtp.start(), m_smtp.output().constData());
    // Both waits are in milliseconds and well below Wait, so a stalled transfer ends as a failure
    // before the test gives up.
    uploadLimits().connectTimeout = 3000;
    uploadLimits().transferTimeout = 3000;
}

QByteArray FormPublicationTest::settings(bool automat) const {
    // arg() replaces only a percent sign followed by a number, so %IP% in the subject stays. %1,
    // the HTTP port, is filled in at both places.
    return QStringLiteral(
               "[Settings]\r\nRouter=1\r\nIPSource=127.0.0.1:%1/as/%2\r\n"
               "IPSource6=[::1]:%1/static/v6\r\nFTPHost=127.0.0.1:%3\r\nFTPUser=%4\r\n"
               "FTPSite=/index.html\r\nFTPPassive=1\r\nMsgLevel=4\r\n"
               "Automat=%5\r\nAddPages=0\r\nAddPage0=Extra.htm\r\nAddPage5=extra-out.htm\r\n"
               "eMail=1\r\n[SendMail]\r\nServer=%6\r\nFrom=lark@example.org\r\n"
               "To=anna@example.org\r\nSubject=IP %IP%\r\nAuth=no\r\n")
        .arg(m_http.port())
        .arg(Address)
        .arg(m_ftp.port())
        .arg(User)
        .arg(automat ? 1 : 0)
        .arg(m_smtp.server())
        .toLatin1();
}

// As the user does it: on the settings page, which is left afterwards.
void FormPublicationTest::edit(FormFixture& f, Change change) {
    TFrmLark& w = *f.form;
    w.PageSet->setCurrentWidget(w.Sheet2);
    switch (change) {
    case Change::None:
        break;
    case Change::Level:
        // The settings start with MsgLevel=4, so this is a real change, though not one to what is
        // published.
        w.EdLevel->setValue(3);
        break;
    case Change::Host:
        // The same server written differently: the setting's text changes, but the upload still
        // succeeds.
        w.EdHost->setEditText(QStringLiteral("ftp://127.0.0.1:%1").arg(m_ftp.port()));
        break;
    case Change::User:
        w.EdUser->setEditText(QStringLiteral("anderer"));
        break;
    case Change::Password:
        w.EdPass->setText(QStringLiteral("falsch"));
        break;
    case Change::Site:
        w.EdSite->setEditText(QStringLiteral("/neu.html"));
        break;
    case Change::Template:
        w.EdVorl->setText(QStringLiteral("Zweite.htm"));
        break;
    case Change::AddPages:
        // AddPages starts at 0 with the pair Extra.htm and extra-out.htm already set, so switching
        // it on is enough to get a page generated.
        w.CbPages->click();
        break;
    case Change::Family:
        // Looked up by its data, so the order of the entries does not matter.
        w.CbAddrFamily->setCurrentIndex(w.CbAddrFamily->findData(int(TAddrFamily::Both)));
        break;
    case Change::Mail:
        // Queued first, because the click on BtnMail below opens a modal dialog.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<TDlgMailP*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->EdSubject->setText(QStringLiteral("Neue Adresse %IP%"));
            dialog->BtnOK->click();
        });
        w.BtnMail->click();
        break;
    }
    w.PageSet->setCurrentWidget(w.Sheet1);
}

void FormPublicationTest::nextCheckAfterAChange_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("automat");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("site"); // where the page goes
    QTest::addColumn<QByteArray>("page");
    // The page made from Online.htm with IPv4 alone: the line marked %IP6?% is left out. The
    // address family row expects both lines.
    const QByteArray first = "<p>" + Address.toLatin1() + "</p>\r\n";
    QTest::newRow("nothing") << Change::None << false << Outcome::Unchanged << "" << QByteArray();
    QTest::newRow("message level")
        << Change::Level << false << Outcome::Unchanged << "" << QByteArray();
    QTest::newRow("host") << Change::Host << false << Outcome::Published << "/index.html" << first;
    QTest::newRow("user") << Change::User << false << Outcome::LoginFails << "" << QByteArray();
    QTest::newRow("password") << Change::Password << false << Outcome::LoginFails << ""
                              << QByteArray();
    QTest::newRow("path") << Change::Site << false << Outcome::Published << "/neu.html" << first;
    QTest::newRow("template") << Change::Template << false << Outcome::Published << "/index.html"
                              << "<b>" + Address.toLatin1() + "</b>\r\n";
    QTest::newRow("additional pages")
        << Change::AddPages << false << Outcome::Published << "/index.html" << first;
    QTest::newRow("address family")
        << Change::Family << false << Outcome::Published << "/index.html"
        << "<p>" + Address.toLatin1() + "</p>\r\n<p>" + Address6.toLatin1() + "</p>\r\n";
    QTest::newRow("mail") << Change::Mail << false << Outcome::Published << "/index.html" << first;
    // Leaving the settings page starts automatic mode's check at once.
    QTest::newRow("automatic, path")
        << Change::Site << true << Outcome::Published << "/neu.html" << first;
    QTest::newRow("automatic, nothing")
        << Change::None << true << Outcome::Unchanged << "" << QByteArray();
}

void FormPublicationTest::nextCheckAfterAChange() {
    QFETCH(Change, change);
    QFETCH(bool, automat);
    QFETCH(Outcome, outcome);
    QFETCH(QString, site);
    QFETCH(QByteArray, page);
    FormFixture f(settings(automat));
    // The ini text from settings has no password, so it is set here.
    f.core->Settings().FTPPass = Password;
    // The IPv6 line only where that family is published.
    f.writeFile(QStringLiteral("Online.htm"), "<p>%IP%</p>\r\n%IP6?%<p>%IP6%</p>\r\n");
    // The other tag shows in the uploaded page which template was used.
    f.writeFile(QStringLiteral("Zweite.htm"), "<b>%IP%</b>\r\n");
    f.writeFile(QStringLiteral("Extra.htm"), "%IP%\r\n");
    // A page left by an earlier row could otherwise pass for this row's upload.
    QFile::remove(m_ftp.home() + QStringLiteral("/index.html"));
    QFile::remove(m_ftp.home() + QStringLiteral("/neu.html"));
    f.form->show();

    // The first check publishes; its page is then taken away.
    const qsizetype mails = m_smtp.messages().size();
    (automat ? f.form->BtnAutomat : f.form->BtnAction)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_smtp.messages().size(), mails + 1, Wait);
    // The mail can reach the server before the program has finished with it; the next check must
    // start from an idle program.
    QTRY_VERIFY(!f.core->Busy());
    // Proves that the first check uploaded the page, and makes sure that one found later comes
    // from the second.
    QVERIFY(QFile::remove(m_ftp.home() + QStringLiteral("/index.html")));
    // The first check wrote lines such as "FTP-Login gestartet" as well; from here on the list
    // holds only what follows the edit.
    f.form->List->clear();

    edit(f, change);
    // In automatic mode edit has already started the check by leaving the settings page.
    if (!automat)
        f.form->BtnAction->click();
    const QString changed = QStringLiteral("Einstellungen geändert, wird neu veröffentlicht");
    switch (outcome) {
    case Outcome::Unchanged:
        QTRY_VERIFY_WITH_TIMEOUT(
            f.listLines().contains(QStringLiteral("IP-Adresse(n) unverändert ") + Address), Wait);
        // Waits until the check is over: the timer is off, or in automatic mode it counts down to
        // the next one. Only then does it mean something that no login and no second mail came.
        QTRY_VERIFY(!f.core->Timer->enabled() || f.core->Timer->tag() == stCountdown);
        QVERIFY(!f.listLines().contains(changed));
        QVERIFY(!f.listLines().contains(QStringLiteral("FTP-Login gestartet")));
        QCOMPARE(m_smtp.messages().size(), mails + 1);
        break;
    case Outcome::LoginFails:
        QTRY_VERIFY_WITH_TIMEOUT(f.listLines().contains(QStringLiteral("FTP-Login gescheitert")),
                                 Wait);
        // Shows that the login was tried because of the edit, as the address is the same.
        QVERIFY(f.listLines().contains(changed));
        break;
    case Outcome::Published: {
        // The page is read as soon as the second mail is in, so this relies on the upload being
        // finished before the mail goes out.
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp.messages().size(), mails + 2, Wait);
        QVERIFY(f.listLines().contains(changed));
        QCOMPARE(peers::readFile(m_ftp.home() + site), page);
        // This page is generated into the fixture's own folder, not on the FTP server: "%IP%" in
        // Extra.htm becomes 198.51.100.7.
        if (change == Change::AddPages)
            QCOMPARE(f.readFile(QStringLiteral("extra-out.htm")), Address.toLatin1() + "\r\n");
        if (change == Change::Family)
            QVERIFY(f.listLines().contains(QStringLiteral("FTP-Upload OK mit %1 und %2 als "
                                                          "/index.html")
                                               .arg(Address, Address6)));
        // The last mail is the one sent after the edit; its subject has the new wording with %IP%
        // filled in.
        if (change == Change::Mail)
            QVERIFY(m_smtp.messages().constLast().data.contains("Subject: Neue Adresse " +
                                                                Address.toLatin1()));
        break;
    }
    }
}

QTEST_MAIN(FormPublicationTest)
#include "form_publication.moc"
