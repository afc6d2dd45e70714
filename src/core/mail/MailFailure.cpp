/*
 * Turns the numeric result of a mail dialogue into its German reason text. Both public functions
 * ask one shared table first and look at their own switch only when it has no entry, so a code
 * listed there cannot get wording of its own for POP3 or SMTP.
 */
#include "core/mail/MailFailure.h"

#include <optional>

namespace {

// The codes both dialogues give the same meaning.
std::optional<QString> sharedReason(int code, const QString& tlsFailure, const QString& peer) {
    // These numbers are the MailConnectStatus values and must change together with them. Its value
    // 7 is left out because the text has to name STLS for POP3 but STARTTLS for SMTP.
    switch (code) {
    case 8:
        return QStringLiteral("Antwort von %1 zu lang").arg(peer);
    case 6:
        return tlsFailure;
    case 3:
        return QStringLiteral("Server nicht erreicht");
    case 4:
        return QStringLiteral("keine Netzwerksverbindung");
    default:
        return std::nullopt;
    }
}

} // namespace

QString Pop3FailureReason(int code, const QString& tlsFailure, const QString& peer) {
    if (const auto shared = sharedReason(code, tlsFailure, peer))
        return *shared;
    switch (code) {
    case 7:
        return QStringLiteral("Server bietet kein STLS an");
    case 1:
        return QStringLiteral("Passwort falsch");
    case 2:
        return QStringLiteral("Konto unbekannt");
    case 5:
        return QStringLiteral("fehlende POP3-Parameter");
    default:
        return QStringLiteral("undefinierter Fehler");
    }
}

QString SmtpFailureReason(int code, const QString& tlsFailure, const QString& peer) {
    if (const auto shared = sharedReason(code, tlsFailure, peer))
        return *shared;
    // Negative codes have texts only here: -3 gives "Absender nicht akzeptiert", while
    // Pop3FailureReason(-3) falls through to "undefinierter Fehler".
    switch (code) {
    case 7:
        return QStringLiteral("Server bietet kein STARTTLS an");
    case 1:
        return QStringLiteral("Übertragungsfehler");
    case 5:
        return QStringLiteral("fehlende SMTP-Parameter");
    case -2:
        return QStringLiteral("Empfänger nicht akzeptiert");
    case -3:
        return QStringLiteral("Absender nicht akzeptiert");
    case -4:
        return QStringLiteral("Authentifizierung unzureichend");
    case -5:
        return QStringLiteral("Server bietet weder AUTH PLAIN noch AUTH LOGIN an");
    default:
        return QStringLiteral("undefinierter Fehler");
    }
}
