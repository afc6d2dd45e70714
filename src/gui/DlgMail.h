#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// "Netlark - e-Mail-Parameter": the twelve mail settings.
class TDlgMailP : public QDialog {
    Q_OBJECT

public:
    explicit TDlgMailP(QWidget* parent = nullptr);

    // By the Tag of the button: 0 "keine", 1 "POP3-Check vor Senden",
    // 2 "Senden mit AUTH"; enables the fields that mode uses.
    void RbAuthClick(QObject* Sender);
    void EdChange();

    // The memo's lines from and to a text with CR LF line breaks.
    void SetMailText(const QString& text);
    QString MailText() const;
    // A connection security box from and to its stored value: "none",
    // "starttls" or "tls" (anything else shows as "Keine").
    static void SetSecurity(QComboBox* box, const QString& value);
    static QString Security(const QComboBox* box);

    QLineEdit* EdServer = nullptr;
    QComboBox* EdSmtpSec = nullptr;
    QLineEdit* EdFrom = nullptr;
    QLineEdit* EdName = nullptr;
    QLineEdit* EdTo = nullptr;
    QLineEdit* EdCC = nullptr;
    QLineEdit* EdBCC = nullptr;
    QLineEdit* EdSubject = nullptr;
    QPlainTextEdit* EdText = nullptr;
    QGroupBox* GrAuth = nullptr;
    QRadioButton* RbAuth0 = nullptr;
    QRadioButton* RbAuthP = nullptr;
    QRadioButton* RbAuthA = nullptr;
    QLabel* LabPop3 = nullptr;
    QLineEdit* EdPop3 = nullptr;
    QLabel* LabPop3Sec = nullptr;
    QComboBox* EdPop3Sec = nullptr;
    QLabel* LabID = nullptr;
    QLineEdit* EdID = nullptr;
    QLabel* LabPW = nullptr;
    QLineEdit* EdPw = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnEsc = nullptr;

    // Some field was edited or a mode clicked since the caller cleared this.
    bool FChanged = false;
};
