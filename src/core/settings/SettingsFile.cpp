// The settings file: loaded once at start-up, saved after changes, and the
// last addresses and window position written on close.
#include "UnitLark.h"

#include "IniFile.h"
#include "Interval.h"
#include "LarkTimer.h"
#include "Scramble.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace {

const QString Settings = QStringLiteral("Settings");
const QString OldAdr = QStringLiteral("OldAdr");
const QString Hosts = QStringLiteral("Hosts");
const QString SendMail = QStringLiteral("SendMail");

// Positions read from the history; only the first nine are written back.
constexpr int HistoryRead = 19;
constexpr int HistoryWritten = 9;
constexpr int DefaultInterval = 30;

// The default address source: a host whose CGI test page lists the caller's
// address. Users put their own source here.
const QString DefaultIPSource = QStringLiteral("www.example.com/cgi-bin/test-cgi");
const QString DefaultSubject = QStringLiteral("dynamische IP-Adresse ist %IP%");
const QString DefaultText = QStringLiteral(
    "Die IP-Adresse lautet: %IP%||http://%IP%,  ftp://%IP%||[ gueltig seit %Date%, %Time% Uhr ]");

QString key(const char* name, int n) {
    return QLatin1String(name) + QString::number(n);
}

// The mail text keeps its line breaks as "||" on its one line in the file.
QString textFromFile(QString text) {
    return text.replace(QStringLiteral("||"), QStringLiteral("\r\n"));
}
QString textToFile(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("||"));
}

} // namespace

std::array<std::pair<QComboBox*, const char*>, 4> TFrmLark::HistoryBoxes() const {
    return {{{EdHost, "FTPHost"}, {EdUser, "FTPUser"}, {EdSite, "FTPSite"}, {EdRout, "IPSource"}}};
}

void TFrmLark::LoadSettings() {
    const IniFile ini(FPaths.settingsFile());
    move(ini.readInteger(Settings, u"Left", 1), ini.readInteger(Settings, u"Top", 1));
    EdVorl->setText(ini.readString(Settings, u"HTMLTemplate", QStringLiteral("Online.htm")));
    EdOffl->setText(ini.readString(Settings, u"OfflTemplate", QStringLiteral("Offline.htm")));
    EdGen->setText(ini.readString(Settings, u"TempSite", QStringLiteral("temp.htm")));
    const QString host = ini.readString(Settings, u"FTPHost", QString());
    const QString user = ini.readString(Settings, u"FTPUser", QStringLiteral("?"));
    EdPass->setText(UnscramblePassword(ini.readString(Settings, u"FTPPass", QString())));
    const QString site = ini.readString(Settings, u"FTPSite", QStringLiteral("/myserver.htm"));
    const QString source = ini.readString(Settings, u"IPSource", DefaultIPSource);
    CbPages->setChecked(ini.readBool(Settings, u"AddPages", false));
    for (int i = 0; i < 10; ++i)
        FAddPages[i] = ini.readString(Settings, key("AddPage", i), QString());

    for (int n = 1; n <= HistoryRead; ++n) {
        const QString addr = ini.readString(OldAdr, key("Adr", n), QString());
        if (!addr.isEmpty())
            FLastAddrs.append(addr);
        for (const auto& [box, name] : HistoryBoxes()) {
            const QString item = ini.readString(Hosts, key(name, n), QString());
            if (!item.isEmpty())
                box->addItem(item);
        }
    }
    // Filling a list selects its first item; the texts of the file win.
    EdHost->setEditText(host);
    EdUser->setEditText(user);
    EdSite->setEditText(site);
    EdRout->setEditText(source);

    CbMail->setChecked(ini.readBool(Settings, u"eMail", false));
    FMailData.Server = ini.readString(SendMail, u"Server", QString());
    FMailData.POP3Srv = ini.readString(SendMail, u"POP3Srv", QString());
    FMailData.Sender = ini.readString(SendMail, u"Sender", QStringLiteral("Netlark"));
    FMailData.From = ini.readString(SendMail, u"From", QString());
    FMailData.To = ini.readString(SendMail, u"To", QString());
    FMailData.CC = ini.readString(SendMail, u"CC", QString());
    FMailData.BCC = ini.readString(SendMail, u"BCC", QString());
    FMailData.Auth = ini.readString(SendMail, u"Auth", QStringLiteral("no"));
    FMailData.Subject = ini.readString(SendMail, u"Subject", DefaultSubject);
    FMailData.Text = textFromFile(ini.readString(SendMail, u"Text", DefaultText));
    FMailData.AuthID = ini.readString(SendMail, u"AuthID", QString());
    FMailData.AuthPw = UnscramblePassword(ini.readString(SendMail, u"AuthPw", QString()));

    CbPassive->setChecked(ini.readBool(Settings, u"FTPPassive", false));
    CbRout->setChecked(ini.readBool(Settings, u"Router", false));
    (ini.readBool(Settings, u"Automat", false) ? RbAutomat : RbManuell)->setChecked(true);
    FInterval = ini.readInteger(Settings, u"Intervall", DefaultInterval);
    // An interval below one tick would never expire.
    if (FInterval < 1)
        FInterval = DefaultInterval;
    FCountdown = FInterval;
    EdLoop->setText(FormatInterval(FInterval));
    EdLevel->setValue(ini.readInteger(Settings, u"MsgLevel", 0));
    CbLog->setChecked(ini.readBool(Settings, u"LogFile", false));
    (ini.readBool(Settings, u"Hidden", false) ? RbHide : RbVisible)->setChecked(true);
    CbErr->setChecked(ini.readBool(Settings, u"ShowErr", false));
    UpdateDependentEnabling();
}

void TFrmLark::UpdateDependentEnabling() {
    const bool automat = RbAutomat->isChecked();
    EdLoop->setEnabled(automat);
    LabelLoop->setEnabled(automat);
    LabelMinSec->setEnabled(automat);
    BtnPages->setEnabled(CbPages->isChecked());
    BtnMail->setEnabled(CbMail->isChecked());
    EdRout->setEnabled(CbRout->isChecked());
}

void TFrmLark::SaveSettings() {
    IniFile ini(FPaths.settingsFile());
    ini.writeString(Settings, u"HTMLTemplate", EdVorl->text());
    ini.writeString(Settings, u"OfflTemplate", EdOffl->text());
    ini.writeString(Settings, u"TempSite", EdGen->text());
    ini.writeString(Settings, u"FTPHost", EdHost->currentText());
    ini.writeString(Settings, u"FTPUser", EdUser->currentText());
    ini.writeString(Settings, u"FTPPass", ScramblePassword(EdPass->text()));
    ini.writeString(Settings, u"FTPSite", EdSite->currentText());
    ini.writeBool(Settings, u"FTPPassive", CbPassive->isChecked());
    ini.writeBool(Settings, u"Router", CbRout->isChecked());
    ini.writeString(Settings, u"IPSource", EdRout->currentText());
    ini.writeBool(Settings, u"AddPages", CbPages->isChecked());
    if (CbPages->isChecked()) {
        for (int i = 0; i < 10; ++i)
            ini.writeString(Settings, key("AddPage", i), FAddPages[i]);
    }
    ini.writeBool(Settings, u"eMail", CbMail->isChecked());
    ini.writeBool(Settings, u"Automat", RbAutomat->isChecked());
    ini.writeInteger(Settings, u"Intervall", FInterval);
    ini.writeInteger(Settings, u"MsgLevel", EdLevel->value());
    ini.writeBool(Settings, u"LogFile", CbLog->isChecked());
    ini.writeBool(Settings, u"Hidden", RbHide->isChecked());
    ini.writeBool(Settings, u"ShowErr", CbErr->isChecked());

    for (const auto& [box, name] : HistoryBoxes()) {
        for (int n = 1; n <= std::min(HistoryWritten, box->count()); ++n)
            ini.writeString(Hosts, key(name, n), box->itemText(n - 1));
    }
    for (int n = 1; n <= std::min(HistoryWritten, EdUser->count()); ++n) {
        if (EdUser->itemText(n - 1) == EdUser->currentText())
            ini.writeString(Hosts, key("FTPPass", n), ScramblePassword(EdPass->text()));
    }

    if (CbMail->isChecked()) {
        ini.eraseSection(SendMail);
        const std::pair<const char*, QString> fields[] = {
            {"Server", FMailData.Server},   {"Sender", FMailData.Sender},
            {"From", FMailData.From},       {"To", FMailData.To},
            {"CC", FMailData.CC},           {"BCC", FMailData.BCC},
            {"Subject", FMailData.Subject}, {"Text", textToFile(FMailData.Text)},
            {"Auth", FMailData.Auth},       {"POP3Srv", FMailData.POP3Srv},
            {"AuthID", FMailData.AuthID},   {"AuthPw", ScramblePassword(FMailData.AuthPw)},
        };
        for (const auto& [name, value] : fields) {
            if (!value.isEmpty() || qstrcmp(name, "Auth") == 0)
                ini.writeString(SendMail, QString::fromLatin1(name), value);
        }
    }
    ini.save();
}

void TFrmLark::WriteCloseState() {
    IniFile ini(FPaths.settingsFile());
    ini.eraseSection(OldAdr);
    for (int i = 0; i < FCurrentAddrs.size(); ++i)
        ini.writeString(OldAdr, key("Adr", i + 1), FCurrentAddrs[i]);
    // Only where they differ: a missing value counts as 0.
    if (ini.readInteger(Settings, u"Left", 0) != x())
        ini.writeInteger(Settings, u"Left", x());
    if (ini.readInteger(Settings, u"Top", 0) != y())
        ini.writeInteger(Settings, u"Top", y());
    ini.save();
}

void TFrmLark::EdUserClick() {
    const IniFile ini(FPaths.settingsFile());
    EdPass->clear();
    for (int n = 1; n <= HistoryWritten; ++n) {
        if (ini.readString(Hosts, key("FTPUser", n), QString()) == EdUser->currentText())
            EdPass->setText(
                UnscramblePassword(ini.readString(Hosts, key("FTPPass", n), QString())));
    }
}
