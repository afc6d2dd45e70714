#pragma once

#include "core/settings/Settings.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <optional>

// The single-line settings. Each one ends up in one line: of a protocol
// dialogue or of the settings file, where a line break would start a command,
// a header, a recipient or a key of its own.
enum class TLineField {
    HTMLTemplate,
    OfflTemplate,
    TempSite,
    FTPHost,
    FTPUser,
    FTPPass,
    FTPSite,
    IPSource,
    IPSource6,
    CAFile,
    // The additional pages: five templates, then their five results.
    AddPage0,
    AddPage1,
    AddPage2,
    AddPage3,
    AddPage4,
    AddPage5,
    AddPage6,
    AddPage7,
    AddPage8,
    AddPage9,
    MailServer,
    MailFrom,
    MailSender,
    MailTo,
    MailCC,
    MailBCC,
    MailSubject,
    MailPOP3Srv,
    MailAuthID,
    MailAuthPw,
};

struct TLineFieldInfo {
    QString label;             // as the window or its dialog labels the field
    QString place;             // the dialog that holds it; empty for the settings page
    QLatin1StringView section; // in the settings file
    QString key;
    bool tab = false; // free text or a password: a tab is part of it
};

const TLineFieldInfo& lineFieldInfo(TLineField field);
TLineField addPageField(int n);

// CR, LF, NUL, every other character below 0x20 and DEL are refused; a tab
// only where the field takes one.
bool lineCharAccepted(QChar c, bool tab);
QString cleanLine(QStringView text, bool tab);
bool lineFieldAccepts(TLineField field, QChar c);
bool lineFieldAccepts(TLineField field, QStringView text);
// The text without the characters the field refuses.
QString cleanLineField(TLineField field, QStringView text);

// What reads the settings before it goes to the network: a step, or a whole
// run of the service (every field the switched-on parts use).
enum class TFieldUse { AddressQuery, Upload, Mail, Run };

// The first field the use reads whose value holds a refused character.
std::optional<TLineField> refusedLineField(const TSettings& settings, TFieldUse use);
// The status line of the halt: -Steuerzeichen im Feld "FTP-User-Name"
QString refusedLineFieldMsg(TLineField field);
// The fields that take a scheme in front: FTPHost, IPSource and IPSource6 (each
// of its blank-separated sources). The scheme ("htp://") the field's text
// starts with although the field does not take it; empty when there is none.
QString unknownScheme(TLineField field, const QString& text);
// Why the field cannot serve: Adressquelle: unbekanntes Schema "htp://"
// (http:// oder https://)
QString unknownSchemeText(TLineField field, const QString& scheme);
// The status line of the halt for the first field the use reads whose scheme
// is unknown.
std::optional<QString> unknownSchemeMsg(const TSettings& settings, TFieldUse use);

// Why the passwords that the use reads could not be read (see Secrets.h),
// and the first of them.
QStringList secretProblems(const TSettings& settings, TFieldUse use);
std::optional<QString> secretProblem(const TSettings& settings, TFieldUse use);
