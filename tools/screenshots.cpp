// Takes a picture of each page of the main window and of its three dialogs, so
// the layout can be checked as a person sees it. Run it under a real display
// server (scripts/screenshots uses Xvfb).
#include "DlgMail.h"
#include "DlgPage.h"
#include "InfAbout.h"
#include "LarkCore.h"
#include "ProgramPaths.h"
#include "UnitLark.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool save(QWidget* widget, const QString& path) {
    widget->show();
    widget->activateWindow();
    QTest::qWait(300);
    const bool ok = widget->grab().save(path);
    if (ok)
        qInfo("%s", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("netlark.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Settings]\r\nFTPHost=ftp.example.org\r\nFTPUser=anna\r\nFTPPass=xxxx\r\n"
              "FTPSite=/htdocs/ip/index.html\r\nAutomat=1\r\nMsgLevel=3\r\nRouter=1\r\n"
              "IPSource=www.example.com/cgi-bin/test-cgi\r\neMail=1\r\nAddPages=1\r\n");
    ini.close();

    TLarkCore core{ProgramPaths(dir.path())};
    TFrmLark form{core};
    core.FAutoMode = false;
    core.AddStatusMsg(0, QStringLiteral("+FTP-Upload OK mit 192.0.2.17 als /htdocs/ip/index.html"));
    core.AddStatusMsg(0, QStringLiteral("-FTP-Login gescheitert"));
    bool ok = save(&form, out + QStringLiteral("/page1-veroeffentlichen.png"));
    form.PageSet->setCurrentWidget(form.Sheet2);
    ok = save(&form, out + QStringLiteral("/page2-einstellungen.png")) && ok;

    TDlgPages pages(&form);
    ok = save(&pages, out + QStringLiteral("/dialog-weitere-seiten.png")) && ok;
    pages.hide();
    TDlgMailP mail(&form);
    ok = save(&mail, out + QStringLiteral("/dialog-email.png")) && ok;
    mail.hide();
    TAboutBox about(&form);
    ok = save(&about, out + QStringLiteral("/dialog-programminfo.png")) && ok;
    about.hide();
    core.FSettingsChanged = false;
    return ok ? 0 : 1;
}
