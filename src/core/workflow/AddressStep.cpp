// The address stage: the computer's own addresses, or the query of the
// address source.
#include "AddressList.h"
#include "ClientSocket.h"
#include "DateTexts.h"
#include "FieldCheck.h"
#include "HostPort.h"
#include "Ipv4Kind.h"
#include "Ipv6Local.h"
#include "Ipv6Scan.h"
#include "LarkCore.h"
#include "LarkTimer.h"
#include "ReplyScanner.h"
#include "TlsTrust.h"
#include "UploadPath.h"
#include "Win1252.h"

#include <QUrl>

namespace {

constexpr quint16 HttpPort = 80;
constexpr quint16 HttpsPort = 443;
constexpr int MaxRedirects = 5;

// The socket layer's error procedure: every immediate failure of a socket
// call surfaces as this exception, which StartAddressQuery reports.
[[noreturn]] void RaiseSocketError(int) {
    throw ESocketError("Verbindungsfehler");
}

// The address source field: "https://host[:port]/path", "http://host[:port]/path",
// or without a scheme "host[:port]/path" over plain HTTP.
struct SourceText {
    bool secure = false;
    QString host; // with its port, if any
    QString path;
};

std::optional<SourceText> splitSource(const QString& text) {
    SourceText source;
    QStringView rest = text;
    bool schemed = true;
    if (rest.startsWith(u"https://", Qt::CaseInsensitive)) {
        source.secure = true;
        rest = rest.sliced(8);
    } else if (rest.startsWith(u"http://", Qt::CaseInsensitive)) {
        rest = rest.sliced(7);
    } else {
        schemed = false;
    }
    qsizetype slash = rest.indexOf(u'/');
    // With a scheme the bare host means its root page.
    if (slash < 0 && schemed)
        slash = rest.size();
    if (slash < 2)
        return std::nullopt;
    source.host = rest.left(slash).toString();
    source.path = rest.size() > slash ? rest.sliced(slash).toString() : QStringLiteral("/");
    return source;
}

quint16 defaultPort(bool secure) {
    return secure ? HttpsPort : HttpPort;
}

// The Host header names the port only when it is not the scheme's own; an
// IPv6 literal stands in brackets.
QString hostHeader(const TClientSocket& socket) {
    const QString host = socket.Host.contains(u':') ? u'[' + socket.Host + u']' : socket.Host;
    if (socket.Port == defaultPort(socket.Secure))
        return host;
    return host + u':' + QString::number(socket.Port);
}

QUrl socketUrl(const TClientSocket& socket, const QString& path) {
    QUrl url;
    url.setScheme(socket.Secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(socket.Host);
    if (socket.Port != defaultPort(socket.Secure))
        url.setPort(socket.Port);
    return url.resolved(QUrl(path));
}

QString peerOf(const TClientSocket& socket) {
    return failuredetail::peer(socket.Host, socket.Port);
}

// The reply, read as Windows-1252 for the scan, quoted as a server's text.
QString replyDetail(const TClientSocket& socket, const QString& reply) {
    return failuredetail::reply(peerOf(socket), fromPeerText(toWin1252(reply)));
}

} // namespace

// The address of the family under query is not known.
void TLarkCore::AddressUnknown() {
    if (FQuery6)
        SetAddressText6(QStringLiteral("unbekannt"));
    else
        SetAddressText(QStringLiteral("unbekannt"));
}

// A failure of the query that is not one of the socket's own.
void TLarkCore::QueryFailed(TClientSocket& socket, const QString& text, const QString& detail) {
    socket.Close();
    AddressUnknown();
    SetActivityState(TActivityState::asError);
    AddFailure(0, QStringLiteral("-Adressquelle") + text, detail);
    SourceFailed();
}

namespace {

QString redirectDetail(const TClientSocket& socket, const QString& location) {
    return peerOf(socket) + QStringLiteral(": Weiterleitung nach ") + location;
}

// What the socket's error means, for the detail line.
QString socketErrorDetail(const TClientSocket& socket, TErrorEvent event, int errorCode) {
    const QString peer = peerOf(socket);
    const QAbstractSocket::SocketError kind = TClientSocket::ErrorKind(errorCode);
    switch (event) {
    case TErrorEvent::eeTls:
        return socket.CertificateErrors().isEmpty() ? failuredetail::tlsFailed(peer)
                                                    : failuredetail::certificateRefused(peer);
    case TErrorEvent::eeConnect:
    case TErrorEvent::eeGeneral:
        if (kind == QAbstractSocket::ConnectionRefusedError)
            return failuredetail::refused(peer);
        if (kind == QAbstractSocket::SocketTimeoutError)
            return failuredetail::noAnswer(peer, socket.WaitTimeout);
        if (kind == QAbstractSocket::HostNotFoundError)
            return failuredetail::nameUnknown(peer);
        if (kind == QAbstractSocket::SocketResourceError)
            return peer +
                   QStringLiteral(": Antwort länger als %1 KiB").arg(socket.MaxReceive / 1024);
        if (event == TErrorEvent::eeConnect)
            return peer + QStringLiteral(": keine Verbindung (%1)").arg(socket.ErrorString());
        return failuredetail::aborted(peer);
    default:
        return failuredetail::aborted(peer);
    }
}

} // namespace

// Opens the query connection to the socket's target; an immediate failure is
// reported and ends the query.
void TLarkCore::OpenQuery(TClientSocket& socket, bool router) {
    SetActivityState(TActivityState::asActive);
    try {
        socket.Open();
        AddStatusMsg(4, QStringLiteral("+Adressquelle wird kontaktiert"));
    } catch (const ESocketError& e) {
        SetActivityState(TActivityState::asError);
        socket.Close();
        // No host or no port is a setting to fix, not a peer's doing.
        QString detail;
        if (socket.Host.isEmpty() || socket.Port == 0)
            detail.clear();
        else if (socket.Ipv6)
            detail = peerOf(socket) + QStringLiteral(": keine IPv6-Adresse zum Namen");
        else
            detail = failuredetail::nameUnknown(peerOf(socket));
        AddFailure(0,
                   QStringLiteral("-%1, %2-Host unauffindbar")
                       .arg(QString::fromUtf8(e.what()),
                            router ? QStringLiteral("HTTP") : QStringLiteral("FTP")),
                   detail);
        AddressUnknown();
        RestartCountdown();
    }
}

bool TLarkCore::CheckLocalAddresses(QString& DiffAddr) {
    FCurrentAddrs = localAddresses();
    const bool changed = addressListChanged(FCurrentAddrs, FLastAddrs, DiffAddr);
    FLastAddrs = FCurrentAddrs;
    // A change counts as unpublished until an upload succeeds, also when
    // this check fails before it.
    if (changed)
        FPublished = false;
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
    FMailFailed = false;
    if (FChainRun)
        RepublishIfSettingsChanged();
    AddStatusMsg(4, QStringLiteral("+Adressabfrage wird gestartet"));
    if (const auto field = refusedLineField(FSettings, TFieldUse::AddressQuery)) {
        Halt(refusedLineFieldMsg(*field));
        return;
    }
    QueryFamily(!includesIpv4(FSettings.AddrFamily));
}

void TLarkCore::QueryFamily(bool ipv6) {
    FQuery6 = ipv6;
    FQueryReply.clear();
    const bool router = FSettings.Router;
    if (ipv6 && !router) {
        OwnIpv6Address();
        return;
    }
    SourceList& sources = Sources();
    // A new round starts with the first source that does not rest; a failed
    // source hands on to the next within its round.
    if (router && !std::exchange(FNextSource, false) &&
        sources.startRound(SourceList::Clock::now()))
        AddStatusMsg(
            2, (ipv6 ? QStringLiteral("+IPv6-Adressquelle: ") : QStringLiteral("+Adressquelle: ")) +
                   sources.current());
    const std::optional<SourceText> source = splitSource(sources.current());
    if (router) {
        if (!source) {
            Halt(ipv6 ? QStringLiteral("-keine IPv6-Adressquelle für Routerbetrieb eingetragen")
                      : QStringLiteral("-keine IP-Adressquelle für Routerbetrieb eingetragen"));
            return;
        }
        if (FSettings.FTPHost.size() < 3) {
            Halt(QStringLiteral("-kein FTP-Host eingetragen"));
            return;
        }
    }

    const bool secure = router && source->secure;
    // Direct mode: the host and port the FTP host field's scheme implies; an
    // unknown scheme fails like an unknown host.
    const std::optional<FtpHostField> ftp = splitFtpHost(FSettings.FTPHost);
    const HostPort target = router ? splitHostPort(source->host, defaultPort(secure))
                            : ftp  ? HostPort{ftp->host, ftp->port}
                                   : HostPort{};
    FQuerySocket->Host = target.host;
    FQuerySocket->Port = target.port;
    FQuerySocket->Secure = secure;
    FQuerySocket->Ipv6 = ipv6;
    FQuerySocket->CAFile = FSettings.CAFile;
    FQueryPath = router ? source->path : QString();
    FQueryRedirects = 0;
    // A server of implicit TLS says nothing until the client's handshake.
    FQueryAtConnect = !router && ftp && ftp->security == fsImplicitTls;
    OpenQuery(*FQuerySocket, router);
}

void TLarkCore::OwnIpv6Address() {
    const std::optional<QString> own = chooseOwnIpv6(interfaceAddresses6());
    if (!own) {
        SetAddressText6(QStringLiteral("unbekannt"));
        SetActivityState(TActivityState::asError);
        AddStatusMsg(0, QStringLiteral("-keine öffentliche IPv6-Adresse an den Schnittstellen "
                                       "dieses Rechners"));
        RestartCountdown();
        return;
    }
    SetAddressText6(*own);
    FCurrentAddr6 = *own;
    if (std::exchange(FLastAddr6, *own) != *own)
        FPublished = false;
    AddStatusMsg(2, QStringLiteral("+IPv6-Adresse ermittelt als ") + *own);
    AddressStageDone(1000);
}

void TLarkCore::QueryAddressFound(const QString& address) {
    Sources().reportSuccess();
    if (FQuery6) {
        SetAddressText6(address);
        FCurrentAddr6 = address;
        if (FLastAddr6 != address) {
            AddStatusMsg(2, QStringLiteral("+IPv6-Adresse ermittelt als ") + address);
            FLastAddr6 = address;
            FPublished = false;
        } else {
            AddStatusMsg(3, QStringLiteral("+IPv6-Adresse unverändert ") + address);
        }
        AddressStageDone(500);
        return;
    }
    SetAddressText(address);
    FCurrentAddrs = QStringList{address};
    // Once per address: nobody outside reaches a line behind it.
    if (ipv4Kind(address).value_or(Ipv4Kind::Public) != Ipv4Kind::Public &&
        std::exchange(FSharedWarned, address) != address)
        AddStatusMsg(0, QStringLiteral("+Warnung: %1 ist keine öffentliche Adresse; die "
                                       "Leitung teilt sich wohl ihre IPv4-Adresse "
                                       "mit anderen und ist von außen nur über IPv6 "
                                       "erreichbar")
                            .arg(address));
    if (FLastAddrs != FCurrentAddrs) {
        AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + address);
        FLastAddrs = FCurrentAddrs;
        FPublished = false;
    } else {
        AddStatusMsg(3, QStringLiteral("+IP-Adresse(n) unverändert ") + address);
    }
    AddressStageDone(500);
}

void TLarkCore::AddressStageDone(int delay) {
    if (!FQuery6 && includesIpv6(FSettings.AddrFamily)) {
        QueryFamily(true);
        return;
    }
    // Direct mode publishes whatever its query found.
    ScheduleStep(FPublished && FSettings.Router ? stFinish : stGenerate,
                 FActivityShown ? delay : 0);
}

SourceList& TLarkCore::Sources() {
    std::optional<SourceList>& sources = FQuery6 ? FSources6 : FSources;
    const QString& field = FQuery6 ? FSettings.IPSource6 : FSettings.IPSource;
    if (!sources || sources->field() != field)
        sources.emplace(field);
    return *sources;
}

void TLarkCore::SourceFailed() {
    if (FSettings.Router) {
        SourceList& sources = Sources();
        const QString failed = sources.current();
        const QString name =
            FQuery6 ? QStringLiteral("IPv6-Adressquelle") : QStringLiteral("Adressquelle");
        const SourceList::Failure failure = sources.reportFailure(SourceList::Clock::now());
        if (failure.rests)
            AddStatusMsg(2, QStringLiteral("+%1 %2 scheitert zum dritten Mal in Folge "
                                           "und ruht eine Stunde")
                                .arg(name, failed));
        if (failure.switched) {
            AddStatusMsg(2, QStringLiteral("+%1 gewechselt zu %2").arg(name, sources.current()));
            FNextSource = true;
            // Not from inside the socket's own events.
            const quint64 stage = FStage;
            const bool ipv6 = FQuery6;
            QMetaObject::invokeMethod(
                this,
                [this, stage, ipv6] {
                    if (stage != FStage || FClosed)
                        return;
                    // The IPv4 address of this check stands; only the IPv6
                    // query is asked again.
                    if (ipv6)
                        QueryFamily(true);
                    else
                        StartAddressQuery();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    RestartCountdown();
}

void TLarkCore::SocketConnect(TClientSocket* Socket) {
    AddStatusMsg(4, QStringLiteral("+Adressquelle ist kontaktiert"));
    // The request goes out on the next pass of the event loop: a wait here
    // would only wake the program once more for every check.
    if (FSettings.Router)
        ScheduleStep(stSendQuery, 0);
    else if (FQueryAtConnect)
        LocalAddressFound(Socket);
}

void TLarkCore::LocalAddressFound(TClientSocket* Socket) {
    SetAddressText(Socket->LocalAddress());
    Socket->Close();
    AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + FAddressText);
    AddressStageDone(1000);
}

void TLarkCore::SendAddressRequest() {
    const QString request = QStringLiteral("GET %1 HTTP/1.0\r\nHost: %2\r\n\r\n")
                                .arg(FQueryPath.left(199), hostHeader(*FQuerySocket));
    FQuerySocket->SendText(toWin1252(request));
}

void TLarkCore::SocketRead(TClientSocket* Socket) {
    const QString data = fromWin1252(Socket->ReceiveText());
    if (!FSettings.Router) {
        if (Socket->Waiting())
            LocalAddressFound(Socket);
    } else if (Socket->Waiting()) {
        // One evaluation per query: whatever follows the complete page is
        // read and dropped, so a late chunk cannot turn a pending stGenerate
        // into stFinish.
        FQueryReply += data;
        const ReplyState state = examineReply(FQueryReply, !Socket->Active());
        switch (state.kind) {
        case ReplyState::Partial:
            break;
        case ReplyState::Status:
            QueryFailed(*Socket, QStringLiteral(" antwortet mit HTTP %1").arg(state.status),
                        replyDetail(*Socket, FQueryReply));
            break;
        case ReplyState::Truncated:
            QueryFailed(*Socket, QStringLiteral(": Antwort unvollständig"),
                        peerOf(*Socket) +
                            QStringLiteral(": Verbindung vor dem Ende der Antwort geschlossen"));
            break;
        case ReplyState::Malformed:
            QueryFailed(*Socket, QStringLiteral(": keine gültige HTTP-Antwort"),
                        replyDetail(*Socket, FQueryReply));
            break;
        case ReplyState::Redirect: {
            const QUrl next = socketUrl(*Socket, FQueryPath).resolved(QUrl(state.location));
            const QString scheme = next.scheme().toLower();
            if (FQueryRedirects >= MaxRedirects) {
                QueryFailed(*Socket, QStringLiteral(": zu viele Weiterleitungen"),
                            redirectDetail(*Socket, state.location));
            } else if (Socket->Secure && scheme == u"http") {
                QueryFailed(*Socket, QStringLiteral(": Weiterleitung von https auf http abgelehnt"),
                            redirectDetail(*Socket, state.location));
            } else if ((scheme != u"http" && scheme != u"https") || next.host().isEmpty()) {
                QueryFailed(*Socket,
                            QStringLiteral(": ungültige Weiterleitung nach ") + state.location,
                            redirectDetail(*Socket, state.location));
            } else {
                Socket->Close();
                AddStatusMsg(4, QStringLiteral("+Adressquelle leitet weiter nach ") +
                                    next.toDisplayString());
                Socket->Secure = scheme == u"https";
                Socket->Host = next.host();
                Socket->Port = quint16(next.port(defaultPort(Socket->Secure)));
                const QByteArray target = next.toEncoded(
                    QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
                FQueryPath = target.isEmpty() ? QStringLiteral("/") : QString::fromLatin1(target);
                ++FQueryRedirects;
                FQueryReply.clear();
                // Not from inside the socket's own read event.
                const quint64 stage = FStage;
                QMetaObject::invokeMethod(
                    this,
                    [this, stage] {
                        if (stage == FStage && !FClosed)
                            OpenQuery(*FQuerySocket, true);
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        case ReplyState::Page: {
            // Evaluated: nothing more of this connection is needed.
            Socket->Close();
            FQueryReply.truncate(state.length);
            AddStatusMsg(4, QStringLiteral("+HTTP-Antwortseite gelesen"));
            const std::optional<QString> address =
                FQuery6 ? scanReplyAddress6(FQueryReply) : scanReplyAddress(FQueryReply);
            if (address) {
                QueryAddressFound(*address);
            } else {
                AddressUnknown();
                if (FAutoMode)
                    ScheduleStep(stNoAddress, 500);
            }
            break;
        }
        }
    }
    SetDateTimeNow();
}

void TLarkCore::SocketDisconnect(TClientSocket* Socket) {
    SetActivityState(TActivityState::asPause);
    // The server's close ends a reply that has no other end.
    if (FSettings.Router && Socket->Waiting() && Socket->Sent())
        SocketRead(Socket);
}

void TLarkCore::SocketError(TClientSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode) {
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
    case TErrorEvent::eeTls:
        text = Socket->CertificateErrors().isEmpty()
                   ? QStringLiteral("Adressquelle: TLS-Verbindung gescheitert: ") +
                         Socket->ErrorString()
                   : QStringLiteral("Adressquelle: Zertifikat ungültig: ") +
                         certificateProblem(Socket->CertificateErrors());
        break;
    default:
        text = QStringLiteral("undefinierter Fehler");
        break;
    }
    // Before the close, which forgets the socket's error text.
    const QString detail = socketErrorDetail(*Socket, ErrorEvent, ErrorCode);
    CloseQuerySocket();
    AddressUnknown();
    SetActivityState(TActivityState::asError);
    AddFailure(0, QLatin1Char('-') + text, detail);
    SourceFailed();
    ErrorCode = 0;
}
