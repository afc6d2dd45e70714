// The main form's address operations.
#include "AddressList.h"
#include "ClientSocket.h"
#include "DateTexts.h"
#include "HostPort.h"
#include "LarkTimer.h"
#include "ReplyScanner.h"
#include "UnitLark.h"
#include "Win1252.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>

namespace {

constexpr quint16 HttpPort = 80;
constexpr quint16 FtpPort = 21;

// The socket layer's error procedure: every immediate failure of a socket
// call surfaces as this exception, which StartAddressQuery reports.
[[noreturn]] void RaiseSocketError(int) {
    throw ESocketError("Verbindungsfehler");
}

} // namespace

// The new list replaces FLastAddrs whatever the result, so a difference is reported once and the
// next call compares with this one. SocketRead writes the same two lists with the address found
// through the router.
bool TFrmLark::CheckLocalAddresses(QString& DiffAddr) {
    FCurrentAddrs = localAddresses();
    const bool changed = addressListChanged(FCurrentAddrs, FLastAddrs, DiffAddr);
    FLastAddrs = FCurrentAddrs;
    return changed;
}

// Has to run before StartAddressQuery, which uses FQuerySocket without a null check. The error
// procedure is kept per thread, so it must be set on the thread that later calls Open.
void TFrmLark::CreateQuerySocket() {
    FQuerySocket = new TClientSocket(this);
    connect(FQuerySocket, &TClientSocket::OnConnect, this, &TFrmLark::SocketConnect);
    connect(FQuerySocket, &TClientSocket::OnRead, this, &TFrmLark::SocketRead);
    connect(FQuerySocket, &TClientSocket::OnDisconnect, this, &TFrmLark::SocketDisconnect);
    connect(FQuerySocket, &TClientSocket::OnError, this, &TFrmLark::SocketError);
    TClientSocket::SetErrorProc(RaiseSocketError);
}

void TFrmLark::CloseQuerySocket() {
    // Closing an idle socket does nothing, but it also ends a wait whose peer
    // has already hung up.
    if (FQuerySocket)
        FQuerySocket->Close();
}

void TFrmLark::StartAddressQuery() {
    if (Timer->enabled())
        Timer->setEnabled(false);
    // Closing comes first because it can raise SocketDisconnect, which sets asPause; the states
    // set further down then have the last word. It also voids events still queued from the
    // previous query, so the cleared reply buffer starts with the new one.
    CloseQuerySocket();
    FQueryReply.clear();
    AddStatusMsg(4, QStringLiteral("+Adressabfrage wird gestartet"));

    const bool router = CbRout->isChecked();
    const QString source = EdRout->currentText();
    const qsizetype slash = source.indexOf(u'/');
    if (router) {
        // Catches a missing slash (-1) as well as a host of fewer than two characters: "a/ip"
        // gives 1 and is refused, "ab/ip" gives 2 and passes.
        if (slash < 2) {
            SetActivityState(TActivityState::asError, true);
            AddStatusMsg(0, QStringLiteral("-keine IP-Adressquelle für Routerbetrieb eingetragen"));
            return;
        }
        // The router query itself never contacts this host, yet it is required here, before any
        // connection is made.
        if (EdHost->currentText().size() < 3) {
            SetActivityState(TActivityState::asError, true);
            AddStatusMsg(0, QStringLiteral("-kein FTP-Host eingetragen"));
            return;
        }
    }

    // With the router option the text before the slash is contacted, so "example.com/ip" leads to
    // example.com. Without it the FTP host is contacted, merely to learn which local address the
    // connection uses.
    const HostPort target = router ? splitHostPort(source.left(slash), HttpPort)
                                   : splitHostPort(EdHost->currentText(), FtpPort);
    FQuerySocket->Host = target.host;
    FQuerySocket->Port = target.port;
    SetActivityState(TActivityState::asActive);
    // Only failures found before connecting starts are thrown here. Later ones, such as a refused
    // connection or a timeout, arrive in SocketError.
    try {
        FQuerySocket->Open();
        AddStatusMsg(4, QStringLiteral("+Adressquelle wird kontaktiert"));
    } catch (const ESocketError& e) {
        SetActivityState(TActivityState::asError);
        CloseQuerySocket();
        AddStatusMsg(0, QStringLiteral("-%1, %2-Host unauffindbar")
                            .arg(QString::fromUtf8(e.what()),
                                 router ? QStringLiteral("HTTP") : QStringLiteral("FTP")));
        EdIP->setText(QStringLiteral("unbekannt"));
        RestartCountdown();
    }
}

// Without the router option nothing is sent: an FTP server speaks first, and its greeting triggers
// SocketRead.
void TFrmLark::SocketConnect(TClientSocket*) {
    AddStatusMsg(4, QStringLiteral("+Adressquelle ist kontaktiert"));
    if (CbRout->isChecked())
        ScheduleStep(stSendQuery, 250);
}

// Reads the source field again and splits it at the first slash: "example.com/ip" becomes "GET
// /ip" with "Host: example.com". The path is cut to 199 characters, slash included, and the empty
// line at the end completes the request.
void TFrmLark::SendAddressRequest() {
    const QString source = EdRout->currentText();
    qsizetype slash = source.indexOf(u'/');
    if (slash < 0)
        slash = source.size();
    const QString request = QStringLiteral("GET %1 HTTP/1.0\r\nHost: %2\r\n\r\n")
                                .arg(source.mid(slash, 199), source.left(slash));
    FQuerySocket->SendText(toWin1252(request));
}

void TFrmLark::SocketRead(TClientSocket* Socket) {
    // Reads the data in either mode, which empties the socket's buffer and keeps its byte count
    // right, even where the text is not used.
    const QString data = fromWin1252(Socket->ReceiveText());
    if (!CbRout->isChecked()) {
        // The answer is the connection's own local address, not the greeting's content. Ending the
        // wait stops the deadline, which would otherwise report a timeout for a finished query.
        Socket->EndWait();
        EdIP->setText(Socket->LocalAddress());
        AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + EdIP->text());
        ScheduleStep(stGenerate, 1000);
    } else if (Socket->Waiting()) {
        // One evaluation per query: whatever follows the complete page is
        // read and dropped, so a late chunk cannot turn a pending stGenerate
        // into stFinish.
        FQueryReply += data;
        if (replyComplete(FQueryReply)) {
            Socket->EndWait();
            AddStatusMsg(4, QStringLiteral("+HTTP-Antwortseite gelesen"));
            const std::optional<QString> address = scanReplyAddress(FQueryReply);
            if (address) {
                EdIP->setText(*address);
                FCurrentAddrs = QStringList{EdIP->text()};
                // A new address is always generated and published. An unchanged one goes straight
                // to stFinish only if FPublished is set; otherwise stGenerate runs again although
                // the address is the same.
                if (FLastAddrs != FCurrentAddrs) {
                    AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + *address);
                    FLastAddrs = FCurrentAddrs;
                    ScheduleStep(stGenerate, 500);
                } else {
                    AddStatusMsg(3, QStringLiteral("+IP-Adresse(n) unverändert ") + *address);
                    ScheduleStep(FPublished ? stFinish : stGenerate, 500);
                }
            } else {
                EdIP->setText(QStringLiteral("unbekannt"));
                // Outside automatic mode no further step is scheduled and the field just shows
                // "unbekannt".
                if (FAutoMode)
                    ScheduleStep(stNoAddress, 500);
            }
        }
    }

    // Runs for each chunk received in either mode, including those dropped after the wait has
    // ended.
    const QDateTime now = QDateTime::currentDateTime();
    EdDat->setText(longDateText(now.date()));
    EdUhr->setText(timeText(now));
}

void TFrmLark::SocketDisconnect(TClientSocket*) {
    SetActivityState(TActivityState::asPause);
}

void TFrmLark::SocketError(TClientSocket*, TErrorEvent ErrorEvent, int& ErrorCode) {
    QString text;
    switch (ErrorEvent) {
    case TErrorEvent::eeSend:
        text = QStringLiteral("Sendefehler");
        break;
    case TErrorEvent::eeReceive:
        text = QStringLiteral("Empfangsfehler");
        break;
    case TErrorEvent::eeConnect:
        text = CbRout->isChecked() ? QStringLiteral("HTTP-Server nicht erreicht")
                                   : QStringLiteral("FTP-Server nicht erreicht");
        break;
    default:
        text = QStringLiteral("undefinierter Fehler");
        break;
    }
    // Closing an open connection raises SocketDisconnect, which sets asPause, so it must come
    // before asError is set or the error state would be overwritten.
    CloseQuerySocket();
    EdIP->setText(QStringLiteral("unbekannt"));
    SetActivityState(TActivityState::asError);
    AddStatusMsg(0, QLatin1Char('-') + text);
    RestartCountdown();
    // Marks the error as handled, so TClientSocket::reportError does not close the socket a second
    // time.
    ErrorCode = 0;
}
