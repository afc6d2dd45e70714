#pragma once

#include "core/settings/Settings.h"

#include <QString>
#include <optional>

// The set-up of a first publication as questions and answers, without a
// terminal: the address mode and source, the FTP target, optionally the mail.
// Each question names its field as the window labels it and offers the
// current value as its default; each answer is checked as the window and the
// run would check it.
struct TSetupQuestion {
    QString label;        // as the settings page or the mail dialog labels it
    QString hint;         // the accepted forms, shown after the label; may be empty
    QString defaultShown; // shown in brackets; empty: no default, an answer is needed
    bool hidden = false;  // a password: not echoed, its default never shown
};

class TSetup {
public:
    explicit TSetup(TSettings settings);

    // The question to answer now; nullopt when the set-up is complete.
    std::optional<TSetupQuestion> question() const;
    // Answers question(): empty text takes the default. Returns why the answer
    // was refused (ask again), or an empty text when it was taken.
    QString answer(const QString& text);
    const TSettings& settings() const { return m_settings; }

    // "FTP-Host (ftp://, …) [ftp.example.org]: "
    static QString prompt(const TSetupQuestion& question);

private:
    enum Step {
        Router,
        Family,
        Source,
        Source6,
        FtpHost,
        FtpUser,
        FtpPass,
        FtpSite,
        Passive,
        Mail,
        MailServer,
        MailSecurity,
        MailFrom,
        MailTo,
        MailAuth,
        MailPop3,
        MailUser,
        MailPass,
        Done
    };
    bool applies(Step step) const;
    void advance();
    QString take(const QString& text);

    TSettings m_settings;
    Step m_step = Router;
};

// Why a password cannot be stored: a control character, or a character the
// settings file (Windows-1252) cannot keep; empty when it can.
QString passwordProblem(const QString& password);
