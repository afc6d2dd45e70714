// The set-up's questions and answers, without a terminal.
#include "core/setup/RunCheck.h"
#include "core/setup/Setup.h"

#include <QDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers every question in turn; the labels asked, in order.
QStringList answerAll(TSetup& setup, const QStringList& answers, QStringList* refusals = nullptr) {
    QStringList asked;
    qsizetype next = 0;
    // The loop ends when the set-up has no more questions, or at the break when the answers run
    // out first. In that case a question is still open, which `refusedAnswers` relies on.
    while (const auto question = setup.question()) {
        if (next == answers.size())
            break;
        asked << question->label;
        // A refused answer is used up too, and the set-up stays at the same question. The next
        // answer would go to it again, and its label would appear twice in `asked`.
        const QString refused = setup.answer(answers[next++]);
        if (!refused.isEmpty() && refusals)
            *refusals << refused;
    }
    return asked;
}

} // namespace

// `TSetup` is driven as a terminal would drive it: `question()` gives the open question,
// `answer()` takes the reply and returns an empty string or the reason for refusing it, and
// `settings()` holds what has been gathered. Which question comes next depends on the answers so
// far, so most tests compare the order of the labels as well as the values.
class SetupTest : public QObject {
    Q_OBJECT
private slots:
    void firstPublication();
    void mailWithLogin();
    void currentValuesAreDefaults();
    void refusedAnswers_data();
    void refusedAnswers();
    void passwordKeptElsewhereIsNotAsked();
    void checkNamesUnknownSchemes_data();
    void checkNamesUnknownSchemes();
};

void SetupTest::firstPublication() {
    // The braces matter: with round brackets throughout, `TSetup setup(TSettings())` would declare
    // a function.
    TSetup setup{TSettings{}};
    // Ten answers for ten questions. The refusals are not collected, but one would show up as a
    // repeated label in the comparison below. The IPv6 source is asked for only because both
    // families were chosen, and the empty answer takes the default for the passive mode.
    const QStringList asked =
        answerAll(setup, {u"j"_s, u"IPv4 und IPv6"_s, u"https://ip.example.org/"_s,
                          u"https://ip6.example.org/"_s, u"ftpes://ftp.example.org:2121"_s,
                          u"lark"_s, u" Ge heim "_s, u"/ip/index.html"_s, u""_s, u"n"_s});
    QCOMPARE(asked,
             (QStringList{u"Router/Proxy-Betriebsart verwenden"_s, u"Adressen"_s,
                          u"IP-Quellseite"_s, u"IPv6-Quellseite"_s, u"FTP-Host"_s,
                          u"FTP-User-Name"_s, u"FTP-Passwort"_s, u"UpLoad-Seite (inclusive Pfad)"_s,
                          u"Passivmodus"_s, u"e-Mail nach FTP-UpLoad versenden"_s}));
    // The n to the mail question skips everything about mail, so nothing is left to ask.
    QVERIFY(!setup.question());
    const TSettings& s = setup.settings();
    QVERIFY(s.Router);
    QCOMPARE(s.AddrFamily, TAddrFamily::Both);
    QCOMPARE(s.IPSource, u"https://ip.example.org/"_s);
    QCOMPARE(s.IPSource6, u"https://ip6.example.org/"_s);
    QCOMPARE(s.FTPHost, u"ftpes://ftp.example.org:2121"_s);
    QCOMPARE(s.FTPUser, u"lark"_s);
    QCOMPARE(s.FTPPass, u" Ge heim "_s); // a password keeps its blanks
    QCOMPARE(s.FTPSite, u"/ip/index.html"_s);
    QVERIFY(s.FTPPassive); // the default with TLS
    QVERIFY(!s.eMail);
}

void SetupTest::mailWithLogin() {
    TSetup setup{TSettings{}};
    // Fifteen answers: the first five lead up to the FTP password, the other ten cover the upload
    // page and the mail. The POP3 server is asked for because of the login method chosen just
    // before it.
    const QStringList asked = answerAll(
        setup,
        {u"n"_s, u""_s, u"sftp://host.example.org"_s, u"lark"_s, u"pw"_s, u"index.html"_s, u"j"_s,
         u"smtp.example.org:587"_s, u"starttls"_s, u"lark@example.org"_s, u"freunde@example.org"_s,
         u"POP3-Check vor Senden"_s, u"pop.example.org"_s, u"lark"_s, u"mailpw"_s});
    // No passive mode for SFTP, no source without the router mode.
    QCOMPARE(asked.mid(0, 5), (QStringList{u"Router/Proxy-Betriebsart verwenden"_s, u"Adressen"_s,
                                           u"FTP-Host"_s, u"FTP-User-Name"_s, u"FTP-Passwort"_s}));
    QCOMPARE(asked.mid(5),
             (QStringList{u"UpLoad-Seite (inclusive Pfad)"_s, u"e-Mail nach FTP-UpLoad versenden"_s,
                          u"SMTP-Server"_s, u"Verbindungssicherheit"_s, u"Absender-e-Mail"_s,
                          u"Mail-Empfänger"_s, u"Authentifizierung"_s, u"POP3-Server"_s,
                          u"Benutzername"_s, u"Passwort"_s}));
    QVERIFY(!setup.question());
    const TMailData& m = setup.settings().Mail;
    QVERIFY(setup.settings().eMail);
    QCOMPARE(m.Server, u"smtp.example.org:587"_s);
    QCOMPARE(m.SMTPSecurity, u"starttls"_s);
    // The answer was the label shown to the user; what is stored is the short value that belongs
    // to it.
    QCOMPARE(m.Auth, u"Pop3"_s);
    QCOMPARE(m.POP3Srv, u"pop.example.org"_s);
    QCOMPARE(m.AuthPw, u"mailpw"_s);
}

void SetupTest::currentValuesAreDefaults() {
    // The family and the mail switch are left as a new `TSettings` has them, and the prompts below
    // show them as "nur IPv4" and n.
    TSettings current;
    current.Router = true;
    current.IPSource = u"https://ip.example.org/"_s;
    current.FTPHost = u"ftp://ftp.example.org"_s;
    current.FTPUser = u"lark"_s;
    current.FTPPass = u"alt"_s;
    current.FTPSite = u"/ip/index.html"_s;
    current.FTPPassive = true;
    TSetup setup(current);
    QStringList shown;
    // No list of answers is needed here, as every question gets an empty one and must take the
    // value in its square brackets.
    while (const auto question = setup.question()) {
        shown << TSetup::prompt(*question);
        // This check also keeps the loop finite: a refused answer would bring the same question
        // back forever, but a failed QCOMPARE leaves the test.
        QCOMPARE(setup.answer({}), QString());
    }
    QCOMPARE(shown, (QStringList{
                        u"Router/Proxy-Betriebsart verwenden (j/n, j: eine IP-Quellseite nennt "
                        "die Adresse) [j]: "_s,
                        u"Adressen (nur IPv4 / nur IPv6 / IPv4 und IPv6) [nur IPv4]: "_s,
                        u"IP-Quellseite (http:// oder https://, host[:port]/pfad) "
                        "[https://ip.example.org/]: "_s,
                        u"FTP-Host (ftp://, ftpes://, ftps:// oder sftp:// vor host[:port]) "
                        "[ftp://ftp.example.org]: "_s,
                        u"FTP-User-Name [lark]: "_s,
                        // The password itself is never shown.
                        u"FTP-Passwort (wird nicht angezeigt) [gespeichert]: "_s,
                        u"UpLoad-Seite (inclusive Pfad) [/ip/index.html]: "_s,
                        u"Passivmodus (j/n) [j]: "_s,
                        u"e-Mail nach FTP-UpLoad versenden (j/n) [n]: "_s,
                    }));
    // An empty answer keeps the stored password and does not clear it.
    QCOMPARE(setup.settings().FTPPass, u"alt"_s);
    QCOMPARE(setup.settings().FTPHost, current.FTPHost);
}

// In every row the answers before the last are accepted and the last is refused, so the row's text
// is the only refusal expected.
void SetupTest::refusedAnswers_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("refusal");
    // No router mode and the default family: the next question is then the FTP host, without any
    // source page in between.
    const QStringList start{u"n"_s, u""_s};
    QTest::newRow("yes or no") << QStringList{u"vielleicht"_s} << u"bitte j oder n"_s;
    QTest::newRow("family") << QStringList{u"n"_s, u"IPv5"_s}
                            << u"bitte eins von: nur IPv4 / nur IPv6 / IPv4 und IPv6"_s;
    // With a new `TSettings` an empty answer is refused here, whereas in
    // `currentValuesAreDefaults` a source the user had set is accepted the same way.
    QTest::newRow("preset source is no answer")
        << QStringList{u"j"_s, u""_s, u""_s} << u"bitte einen Wert eingeben"_s;
    // A scheme that is right for a source page is still wrong for the FTP host.
    QTest::newRow("scheme") << start + QStringList{u"http://ftp.example.org"_s}
                            << u"FTP-Host: unbekanntes Schema \"http://\" (ftp://, ftpes://, "
                               "ftps:// oder sftp://)"_s;
    QTest::newRow("source scheme")
        << QStringList{u"j"_s, u""_s, u"htp://ip.example.org/"_s}
        << u"Adressquelle: unbekanntes Schema \"htp://\" (http:// oder https://)"_s;
    // 70000 is above 65535, the highest port there is.
    QTest::newRow("port") << start + QStringList{u"ftp://ftp.example.org:70000"_s}
                          << u"der Port im FTP-Host ist keine Zahl von 1 bis 65535"_s;
    // The escape ends at the r, which is no hexadecimal digit. A letter from a to f in its place
    // would become part of the number.
    QTest::newRow("control character") << start + QStringList{u"ftp.example.org"_s, u"la\x01rk"_s}
                                       << u"Steuerzeichen im Feld \"FTP-User-Name\""_s;
    // An empty answer means "keep the stored one", and here none is stored.
    QTest::newRow("no password yet") << start + QStringList{u"ftp.example.org"_s, u"lark"_s, u""_s}
                                     << u"bitte einen Wert eingeben"_s;
    // The snowman has no place in Windows-1252, so it is refused when entered, not lost when
    // saved.
    QTest::newRow("password the file cannot keep")
        << start + QStringList{u"ftp.example.org"_s, u"lark"_s, u"\u2603"_s}
        << u"ein Zeichen im Passwort kann die Einstellungsdatei nicht halten (Windows-1252)"_s;
    // Two characters, one short of the three an upload page needs.
    QTest::newRow("upload path") << start + QStringList{u"ftp.example.org"_s, u"lark"_s, u"pw"_s,
                                                        u"/a"_s}
                                 << u"keine FTP-Seite: mindestens drei Zeichen, etwa /index.html"_s;
    // The ftps scheme means TLS, which rules out the active mode, so n is refused at the last
    // question of this list.
    QTest::newRow("active mode with TLS")
        << start + QStringList{u"ftps://ftp.example.org"_s, u"lark"_s, u"pw"_s, u"/index.html"_s,
                               u"n"_s}
        << u"aktiver Modus geht mit TLS nicht, bitte Passivmodus wählen"_s;
}

void SetupTest::refusedAnswers() {
    QFETCH(QStringList, answers);
    QFETCH(QString, refusal);
    TSetup setup{TSettings{}};
    QStringList refusals;
    const QStringList asked = answerAll(setup, answers, &refusals);
    // Comparing the whole list also proves that none of the earlier answers was refused.
    QCOMPARE(refusals, QStringList{refusal});
    // The question is asked again.
    QCOMPARE(setup.question()->label, asked.constLast());
}

void SetupTest::passwordKeptElsewhereIsNotAsked() {
    TSettings current;
    current.FTPHost = u"ftp://ftp.example.org"_s;
    current.FTPUser = u"lark"_s;
    // The record is entered by hand, with a file as the source and no problem, so the test needs
    // no settings file. `FTPPass` itself stays empty.
    current.Secrets = {{u"Settings"_s, u"FTPPass"_s, TSecretSource::File, u"pw"_s, u"/x/pw"_s, {}}};
    TSetup setup(current);
    // Five empty answers go to router mode, addresses, host, user and, in the password's place,
    // the upload page. If the password were asked for, it would be the fifth label.
    const QStringList asked = answerAll(setup, {u""_s, u""_s, u""_s, u""_s, u""_s});
    QVERIFY(!asked.contains(u"FTP-Passwort"_s));
    QCOMPARE(asked.constLast(), u"UpLoad-Seite (inclusive Pfad)"_s);
}

void SetupTest::checkNamesUnknownSchemes_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("source6"); // IPv4 and IPv6 when given
    QTest::addColumn<QString>("ftpHost");
    QTest::addColumn<QString>("problem");
    // The two source fields accept the same schemes, so their messages end alike.
    const QString web = u" (http:// oder https://)"_s;
    QTest::newRow("source") << u"htp://ip.example.org/"_s << QString() << u"ftp.example.org"_s
                            << u"Adressquelle: unbekanntes Schema \"htp://\""_s + web;
    // The first source is valid here, so the problem has to name the IPv6 one.
    QTest::newRow("IPv6 source") << u"https://ip.example.org/"_s << u"ftpx://ip6.example.org/"_s
                                 << u"ftp.example.org"_s
                                 << u"IPv6-Adressquelle: unbekanntes Schema \"ftpx://\""_s + web;
    QTest::newRow("FTP host") << u"https://ip.example.org/"_s << QString()
                              << u"ftpx://ftp.example.org"_s
                              << u"FTP-Host: unbekanntes Schema \"ftpx://\" (ftp://, ftpes://, "
                                 u"ftps:// oder sftp://)"_s;
}

// --check lists an unknown scheme among the problems, in the words of the
// halt it would cause.
void SetupTest::checkNamesUnknownSchemes() {
    QFETCH(QString, source);
    QFETCH(QString, source6);
    QFETCH(QString, ftpHost);
    QFETCH(QString, problem);
    TSettings s;
    s.Router = true;
    s.IPSource = source;
    s.IPSource6 = source6;
    // The second source counts only when IPv6 is wanted, so the family follows from whether the
    // row gives one.
    if (!source6.isEmpty())
        s.AddrFamily = TAddrFamily::Both;
    s.FTPHost = ftpHost;
    // Without an upload page the check could list a further problem, and the comparison below
    // allows exactly one.
    s.FTPSite = u"/ip/index.html"_s;
    const TRunCheck check = checkRun(s, ProgramPaths(QDir::tempPath()));
    QCOMPARE(check.problems, QStringList{problem});
}

QTEST_GUILESS_MAIN(SetupTest)
#include "setup_test.moc"
