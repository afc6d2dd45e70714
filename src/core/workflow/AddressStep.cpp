// The address stage: the computer's own addresses, or the query of the
// address source.
#include "AddressList.h"
#include "ClientSocket.h"
#include "DateTexts.h"
#include "HostPort.h"
#include "LarkCore.h"
#include "LarkTimer.h"
#include "ReplyScanner.h"
#include "Win1252.h"

namespace {

constexpr quint16 HttpPort = 80;
constexpr quint16 FtpPort = 21;

// The socket layer's error procedure: every immediate failure of a socket
// call surfaces as this exception, which StartAddressQuery reports.
[[noreturn]] void RaiseSocketError(int) {
    throw ESocketError("Verbindungsfehler");
}

} // namespace

bool TLarkCore::CheckLocalAddresses(QString& DiffAddr) {
    FCurrentAddrs = localAddresses();
    const bool changed = addressListChanged(FCurrentAddrs, FLastAddrs, DiffAddr);
    FLastAddrs = FCurrentAddrs;
    return changed;
}

void TLarkCore::CreateQuerySocket() {
    FQuerySocket = new TClientSocket(this);
    connect(FQuerySocket, &TClientSocket::OnConnect, this, &TLarkCore::SocketConnect);
    connect(FQuerySocket, &TClientSocket::OnRead, this, &TLarkCore::SocketRead);
    connect(FQuerySocket, &TClientSocket::OnDisconnect, this, &TLarkCore::SocketDisconnect);
    connect(FQuerySocket, &TClientSocket::OnError, this, &TLarkCore::SocketError);
    TClientSocket::SetErrorProc(RaiseSocketError);
}

void TLarkCore::CloseQuerySocket() {
    // Closing an idle socket does nothing, but it also ends a wait whose peer
    // has already hung up.
    FQuerySocket->Close();
}

void TLarkCore::StartAddressQuery() {
    BeginStage();
    FQueryReply.clear();
    FMailFailed = false;
    AddStatusMsg(4, QStringLiteral("+Adressabfrage wird gestartet"));

    const bool router = FSettings.Router;
    const QString source = FSettings.IPSource;
    const qsizetype slash = source.indexOf(u'/');
    if (router) {
        if (slash < 2) {
            Halt(QStringLiteral("-keine IP-Adressquelle für Routerbetrieb eingetragen"));
            return;
        }
        if (FSettings.FTPHost.size() < 3) {
            Halt(QStringLiteral("-kein FTP-Host eingetragen"));
            return;
        }
    }

    const HostPort target = router ? splitHostPort(source.left(slash), HttpPort)
                                   : splitHostPort(FSettings.FTPHost, FtpPort);
    FQuerySocket->Host = target.host;
    FQuerySocket->Port = target.port;
    SetActivityState(TActivityState::asActive);
    try {
        FQuerySocket->Open();
        AddStatusMsg(4, QStringLiteral("+Adressquelle wird kontaktiert"));
    } catch (const ESocketError& e) {
        SetActivityState(TActivityState::asError);
        CloseQuerySocket();
        AddStatusMsg(0, QStringLiteral("-%1, %2-Host unauffindbar")
                            .arg(QString::fromUtf8(e.what()),
                                 router ? QStringLiteral("HTTP") : QStringLiteral("FTP")));
        SetAddressText(QStringLiteral("unbekannt"));
        RestartCountdown();
    }
}

void TLarkCore::SocketConnect(TClientSocket*) {
    AddStatusMsg(4, QStringLiteral("+Adressquelle ist kontaktiert"));
    if (FSettings.Router)
        ScheduleStep(stSendQuery, 250);
}

void TLarkCore::SendAddressRequest() {
    const QString source = FSettings.IPSource;
    qsizetype slash = source.indexOf(u'/');
    if (slash < 0)
        slash = source.size();
    const QString request = QStringLiteral("GET %1 HTTP/1.0\r\nHost: %2\r\n\r\n")
                                .arg(source.mid(slash, 199), source.left(slash));
    FQuerySocket->SendText(toWin1252(request));
}

void TLarkCore::SocketRead(TClientSocket* Socket) {
    const QString data = fromWin1252(Socket->ReceiveText());
    if (!FSettings.Router) {
        Socket->EndWait();
        SetAddressText(Socket->LocalAddress());
        AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + FAddressText);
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
                SetAddressText(*address);
                FCurrentAddrs = QStringList{*address};
                if (FLastAddrs != FCurrentAddrs) {
                    AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + *address);
                    FLastAddrs = FCurrentAddrs;
                    ScheduleStep(stGenerate, 500);
                } else {
                    AddStatusMsg(3, QStringLiteral("+IP-Adresse(n) unverändert ") + *address);
                    ScheduleStep(FPublished ? stFinish : stGenerate, 500);
                }
            } else {
                SetAddressText(QStringLiteral("unbekannt"));
                if (FAutoMode)
                    ScheduleStep(stNoAddress, 500);
            }
        }
    }
    SetDateTimeNow();
}

void TLarkCore::SocketDisconnect(TClientSocket*) {
    SetActivityState(TActivityState::asPause);
}

void TLarkCore::SocketError(TClientSocket*, TErrorEvent ErrorEvent, int& ErrorCode) {
    QString text;
    switch (ErrorEvent) {
    case TErrorEvent::eeSend:
        text = QStringLiteral("Sendefehler");
        break;
    case TErrorEvent::eeReceive:
        text = QStringLiteral("Empfangsfehler");
        break;
    case TErrorEvent::eeConnect:
        text = FSettings.Router ? QStringLiteral("HTTP-Server nicht erreicht")
                                : QStringLiteral("FTP-Server nicht erreicht");
        break;
    default:
        text = QStringLiteral("undefinierter Fehler");
        break;
    }
    CloseQuerySocket();
    SetAddressText(QStringLiteral("unbekannt"));
    SetActivityState(TActivityState::asError);
    AddStatusMsg(0, QLatin1Char('-') + text);
    RestartCountdown();
    ErrorCode = 0;
}
