// Takes a picture of each page of the main window and of its three dialogs, so
// the layout can be checked as a person sees it: "--dark" in a dark palette,
// else in a light one (the scale factor comes from QT_SCALE_FACTOR). Run it
// under a real display server (scripts/screenshots uses Xvfb).
#include "core/platform/ProgramPaths.h"
#include "core/workflow/LarkCore.h"
#include "gui/DlgMail.h"
#include "gui/DlgPage.h"
#include "gui/InfAbout.h"
#include "gui/UnitLark.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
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

// A dark desktop theme, as such themes set it: light text on dark bases.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xa8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool dark = args.removeAll(QStringLiteral("--dark")) > 0;
    const QString out = args.value(0, QStringLiteral("screenshots"));
    QDir().mkpath(out);
    // One style for both palettes, so the pictures differ only in colour.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());

    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("netlark.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Settings]\r\nFTPHost=ftp.example.org\r\nFTPUser=anna\r\nFTPPass=xxxx\r\n"
              "FTPSite=/htdocs/ip/index.html\r\nAutomat=1\r\nMsgLevel=3\r\nRouter=1\r\n"
              "IPSource=www.example.com/cgi-bin/test-cgi\r\nAddrFamily=both\r\n"
              "IPSource6=https://v6.example.com/ip\r\neMail=1\r\nAddPages=1\r\n");
    ini.close();
    // As a real settings file with passwords is, so the picture shows no warning about it.
    ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    TLarkCore core{ProgramPaths(dir.path())};
    TFrmLark form{core};
    form.FormCreate();
    core.StopAutomatic();
    core.SetAddressText(QStringLiteral("192.0.2.17"));
    core.SetAddressText6(QStringLiteral("2001:db8::17"));
    core.AddStatusMsg(0, QStringLiteral("+FTP-Upload OK mit 192.0.2.17 und 2001:db8::17 als "
                                        "/htdocs/ip/index.html"));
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
    core.WithdrawSettingsEdit();
    return ok ? 0 : 1;
}
