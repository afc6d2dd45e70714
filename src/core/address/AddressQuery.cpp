/*
 * Finds the current address over one socket, either by fetching a page and scanning it or by
 * taking the local end of a connection. A query starts by closing the one before, then opens the
 * socket once two results are in: the host's address and, over TLS, the configuration. Both may
 * come from other threads, and a generation number raised by each close tells late queued results
 * from current ones. Socket events then drive the rest: connect, request, reply, and from there a
 * page, a failure or a redirect that opens the same socket again.
 */
#include "core/address/AddressQuery.h"

#include "core/address/ClientSocket.h"
#include "core/address/Ipv6Scan.h"
#include "core/address/ReplyScanner.h"
#include "core/platform/FailureDetail.h"
#include "core/platform/NameLookup.h"
#include "core/platform/TlsProbe.h"
#include "core/platform/TlsTrust.h"
#include "core/platform/Win1252.h"

#include <QThreadPool>
#include <QUrl>

#include <mutex>

namespace {

constexpr quint16 HttpPort = 80;
constexpr quint16 HttpsPort = 443;
constexpr int MaxRedirects = 5;

// The socket layer's error procedure: every immediate failure of a socket
// call surfaces as this exception, which open reports.
[[noreturn]] void RaiseSocketError(int) {
    throw ESocketError("Verbindungsfehler");
}

quint16 defaultPort(bool secure) {
    return secure ? HttpsPort : HttpPort;
}

// The Host header names the port only when it is not the scheme's own; an
// IPv6 literal stands in brackets.
QString hostHeader(const TClientSocket& socket) {
    // Host ::1 with port 8080 over plain HTTP gives [::1]:8080, and with port 80 just [::1].
    // Without the brackets the port could not be told from the address.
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

// An error page of a TLS port that got a plain request.
bool tlsPortPage(QStringView reply) {
    static const QStringView pages[] = {
        u"The plain HTTP request was sent to HTTPS port",     // nginx
        u"speaking plain HTTP to an SSL-enabled server port", // Apache
        u"Client sent an HTTP request to an HTTPS server",    // Go
    };
    for (const QStringView page : pages)
        if (reply.contains(page))
            return true;
    return false;
}

QString plainToTlsHint() {
    return QStringLiteral("der Server spricht TLS – https:// davorsetzen?");
}

// A Location header as lines show it: read as a reply is, then quoted.
QString locationText(const QString& location) {
    return failuredetail::peerText(fromPeerText(toWin1252(location)));
}

QString redirectDetail(const TClientSocket& socket, const QString& location) {
    return peerOf(socket) + QStringLiteral(": Weiterleitung nach ") + locationText(location);
}

// What the socket's error means, for the detail line.
QString socketErrorDetail(const TClientSocket& socket, TErrorEvent event, int errorCode) {
    const QString peer = peerOf(socket);
    const QAbstractSocket::SocketError kind = TClientSocket::ErrorKind(errorCode);
    switch (event) {
    case TErrorEvent::eeTls:
        // Certificate errors are asked for first because they name the exact problem. Next comes a
        // peer that answered the handshake in plain text, and what is left gets the general TLS
        // line.
        if (!socket.CertificateErrors().isEmpty())
            return failuredetail::certificateRefused(
                peer, certificateProblem(socket.CertificateErrors()));
        if (plainReplyToHandshake(socket.ErrorString().toUtf8()))
            return failuredetail::hinted(
                failuredetail::tlsFailed(peer),
                QStringLiteral("der Server spricht kein TLS – http:// statt https://?"));
        return failuredetail::tlsFailed(peer);
    case TErrorEvent::eeConnect:
    case TErrorEvent::eeGeneral:
        if (kind == QAbstractSocket::ConnectionRefusedError)
            return failuredetail::refused(peer);
        if (kind == QAbstractSocket::SocketTimeoutError)
            return failuredetail::noAnswer(peer, socket.WaitTimeout);
        if (kind == QAbstractSocket::HostNotFoundError)
            return failuredetail::nameUnknown(peer);
        // This error is reported as a reply over the size limit, with MaxReceive in whole KiB: a
        // limit of 65536 bytes would show as 64.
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

std::optional<AddressSource> splitSource(const QString& text) {
    AddressSource source;
    // A view into text, so cutting off the scheme copies nothing; host and path become strings of
    // their own before the return.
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

// Shared by the query and its TLS threads, so it outlives the query for as long as a thread still
// holds it. The query pointer may be read or cleared only under the mutex.
struct AddressQuery::Owner {
    std::mutex mutex;
    AddressQuery* query = nullptr;
};

AddressQuery::AddressQuery(QObject* parent)
    : QObject(parent)
    , m_socket(new TClientSocket(this))
    , m_owner(std::make_shared<Owner>()) {
    m_owner->query = this;
    connect(m_socket, &TClientSocket::OnConnect, this, &AddressQuery::socketConnect);
    connect(m_socket, &TClientSocket::OnRead, this, &AddressQuery::socketRead);
    connect(m_socket, &TClientSocket::OnDisconnect, this, &AddressQuery::socketDisconnect);
    // errorCode is handed on by reference, so the zero that socketError writes at its end gets
    // back to the emitter.
    connect(m_socket, &TClientSocket::OnError, this,
            [this](TClientSocket*, TErrorEvent event, int& errorCode) {
                socketError(event, errorCode);
            });
    // Set on the class, not on m_socket. From here on a failing socket call throws ESocketError,
    // which openWhenReady catches around Open.
    TClientSocket::SetErrorProc(RaiseSocketError);
}

// Waits at most for a thread that is just posting its result, not for one still reading
// certificates. A thread that comes later finds null and drops its result; a call already posted
// is discarded by Qt along with its receiver.
AddressQuery::~AddressQuery() {
    const std::lock_guard lock(m_owner->mutex);
    m_owner->query = nullptr;
}

// Closes before setting the new target, so results still under way for the old one are outdated.
// CAFile is set for a plain source too, since a redirect may lead to https. The configuration is
// reset here and not in open: it is read anew for each query but kept across redirects.
void AddressQuery::queryPage(const AddressSource& source, bool ipv6, const QString& caFile) {
    close();
    const HostPort target = splitHostPort(source.host, defaultPort(source.secure));
    m_router = true;
    m_ipv6 = ipv6;
    m_atConnect = false;
    m_socket->Host = target.host;
    m_socket->Port = target.port;
    m_socket->Secure = source.secure;
    m_socket->Ipv6 = ipv6;
    m_socket->CAFile = caFile;
    m_socket->TlsConfig.reset();
    m_reply.clear();
    m_path = source.path;
    m_redirects = 0;
    open();
}

// CAFile and TlsConfig may keep the values of an earlier page query, because open looks at them
// only when Secure is set.
void AddressQuery::queryLocalEnd(const HostPort& target, bool atConnect) {
    close();
    m_router = false;
    m_ipv6 = false;
    m_atConnect = atConnect;
    m_socket->Host = target.host;
    m_socket->Port = target.port;
    m_socket->Secure = false;
    m_socket->Ipv6 = false;
    m_reply.clear();
    m_path.clear();
    m_redirects = 0;
    open();
}

void AddressQuery::close() {
    // Outdates what is already queued or still running: a TLS configuration on its way and the
    // delayed open after a redirect. Both compare their captured number with this one before they
    // act.
    ++m_generation;
    m_lookup.reset();
    m_tlsPending = false;
    // Closing an idle socket does nothing, but it also ends a wait whose peer
    // has already hung up.
    m_socket->Close();
}

bool AddressQuery::active() const {
    return m_socket->Active();
}

void AddressQuery::setWaitTimeout(int ms) {
    m_socket->WaitTimeout = ms;
}

// Opens the connection to the socket's target once its address and, over
// TLS, the configuration are known; a failure to open is reported and ends
// the query.
void AddressQuery::open() {
    emit opening();
    const QAbstractSocket::NetworkLayerProtocol family =
        m_ipv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol;
    const QString& host = m_socket->Host;
    // Three states matter from here on: no value means that a lookup has to find the address, a
    // null address means that there is nothing to connect to, and any other is the target.
    m_address = literalAddress(host, family);
    if (host.isEmpty() || m_socket->Port == 0)
        m_address = QHostAddress();
    // Nothing to connect to: the failure needs neither a lookup nor TLS.
    const bool hopeless = m_address && m_address->isNull();
    if (!m_address) {
        m_lookup = std::make_unique<NameLookup>(host);
        m_lookup->onAnswer(this, [this, family](const NameAnswer& answer) {
            m_lookup.reset();
            m_address = firstOfFamily(answer.addresses, family);
            openWhenReady();
        });
    }
    // The first reading of the system's authorities takes a while.
    if (!hopeless && m_socket->Secure && !m_socket->TlsConfig && !m_tlsPending) {
        // Keeps openWhenReady waiting until the configuration arrives. If close clears the flag
        // first, the next open starts a reading of its own, and the generation check drops this
        // one's result.
        m_tlsPending = true;
        const quint64 generation = m_generation;
        QThreadPool::globalInstance()->start(
            [owner = m_owner, caFile = m_socket->CAFile, generation] {
                // Read before the mutex is taken, so destroying the query does not have to wait
                // for it.
                const QSslConfiguration config = tlsConfiguration(caFile);
                // Held until the call is posted: the destructor needs the same mutex, so the query
                // cannot go away between the check and invokeMethod.
                const std::lock_guard lock(owner->mutex);
                if (AddressQuery* query = owner->query)
                    QMetaObject::invokeMethod(
                        query,
                        [query, config, generation] {
                            // Runs on the query's thread. A configuration read for an ended query
                            // may belong to another CAFile and must not reach the current one.
                            if (generation != query->m_generation)
                                return;
                            query->m_tlsPending = false;
                            query->m_socket->TlsConfig = config;
                            query->openWhenReady();
                        },
                        Qt::QueuedConnection);
            });
    }
    // With a literal address and no TLS configuration to wait for, the socket opens right here.
    // Otherwise this call returns without effect, and whichever result comes last opens it.
    openWhenReady();
}

void AddressQuery::openWhenReady() {
    if (!m_address || m_tlsPending)
        return;
    // Takes the address out, so a further call finds none and cannot open the socket a second
    // time.
    m_socket->Address = std::exchange(m_address, std::nullopt);
    try {
        m_socket->Open();
        emit progress(QStringLiteral("+Adressquelle wird kontaktiert"));
    } catch (const ESocketError& e) {
        // Comes before openFailed, so that a receiver may start the next query from its slot
        // without having it closed here.
        close();
        // No host or no port is a setting to fix, not a peer's doing.
        QString detail;
        if (m_socket->Host.isEmpty() || m_socket->Port == 0)
            detail.clear();
        else if (m_socket->Ipv6)
            detail = peerOf(*m_socket) + QStringLiteral(": keine IPv6-Adresse zum Namen");
        else
            detail = failuredetail::nameUnknown(peerOf(*m_socket));
        emit openFailed(QStringLiteral("%1, %2-Host unauffindbar")
                            .arg(QString::fromUtf8(e.what()),
                                 m_router ? QStringLiteral("HTTP") : QStringLiteral("FTP")),
                        detail);
    }
}

// The order matters: a query that a receiver of failed starts at once would be ended by a close
// that came after the signal.
void AddressQuery::fail(const QString& text, const QString& detail) {
    close();
    emit failed(text, detail);
}

// Router mode sends nothing by itself: the owner answers connected with sendRequest. In direct
// mode without m_atConnect nothing more happens here, and socketRead takes the address when the
// greeting arrives.
void AddressQuery::socketConnect() {
    emit progress(QStringLiteral("+Adressquelle ist kontaktiert"));
    if (m_router)
        emit connected();
    else if (m_atConnect)
        localAddressFound();
}

void AddressQuery::localAddressFound() {
    emit found(m_socket->LocalAddress(), QString());
}

void AddressQuery::sendRequest() {
    // Both values go into one arg call on purpose. With two calls in a row, the %2 in a path such
    // as /a%2Fb would be taken for the second marker and replaced by the host. At most 199
    // characters of the path are sent.
    const QString request = QStringLiteral("GET %1 HTTP/1.0\r\nHost: %2\r\n\r\n")
                                .arg(m_path.left(199), hostHeader(*m_socket));
    m_socket->SendText(toWin1252(request));
}

void AddressQuery::socketRead() {
    // Read before the checks, so the data is taken from the socket even when it is not used. In
    // direct mode its content does not matter, only that something came.
    const QString data = fromWin1252(m_socket->ReceiveText());
    if (!m_router) {
        if (m_socket->Waiting())
            localAddressFound();
    } else if (m_socket->Waiting()) {
        // One evaluation per query: whatever follows the complete page is
        // read and dropped, so a late chunk cannot turn a pending stGenerate
        // into stFinish.
        m_reply += data;
        // TLS's bytes are no page, whatever follows them.
        const bool tls = !m_socket->Secure && looksLikeTls(toWin1252(m_reply.left(3)));
        // The reply is examined from its start with each chunk. The second argument says whether
        // the connection is gone, which decides if a reply without a stated length is complete or
        // still growing.
        const ReplyState state = tls ? ReplyState{ReplyState::Malformed, 0, 0, {}}
                                     : examineReply(m_reply, !m_socket->Active());
        switch (state.kind) {
        // Nothing to do yet: the next chunk, or the server's close through socketDisconnect, leads
        // back here.
        case ReplyState::Partial:
            break;
        case ReplyState::Status: {
            const QString detail = replyDetail(*m_socket, m_reply);
            fail(QStringLiteral("Adressquelle antwortet mit HTTP %1").arg(state.status),
                 !m_socket->Secure && tlsPortPage(m_reply)
                     ? failuredetail::hinted(detail, plainToTlsHint())
                     : detail);
            break;
        }
        case ReplyState::Truncated:
            fail(QStringLiteral("Adressquelle: Antwort unvollständig"),
                 peerOf(*m_socket) +
                     QStringLiteral(": Verbindung vor dem Ende der Antwort geschlossen"));
            break;
        case ReplyState::Malformed:
            fail(QStringLiteral("Adressquelle: keine gültige HTTP-Antwort"),
                 tls ? failuredetail::hinted(peerOf(*m_socket) +
                                                 QStringLiteral(": Antwort ist ein TLS-Datensatz"),
                                             plainToTlsHint())
                     : replyDetail(*m_socket, m_reply));
            break;
        case ReplyState::Redirect: {
            const QUrl next = socketUrl(*m_socket, m_path).resolved(QUrl(state.location));
            const QString scheme = next.scheme().toLower();
            // Counts the redirects already followed: with 0 to 4 another one is taken, with 5 the
            // query fails, so the sixth redirect is refused.
            if (m_redirects >= MaxRedirects) {
                fail(QStringLiteral("Adressquelle: zu viele Weiterleitungen"),
                     redirectDetail(*m_socket, state.location));
            } else if (m_socket->Secure && scheme == u"http") {
                // Only the way down is barred. A plain source may be sent on to https, but from
                // then on the query cannot return to http.
                fail(QStringLiteral("Adressquelle: Weiterleitung von https auf http abgelehnt"),
                     redirectDetail(*m_socket, state.location));
            } else if ((scheme != u"http" && scheme != u"https") || next.host().isEmpty()) {
                // Reached by schemes such as ftp and by a URL without a host, neither of which
                // gives the socket a target.
                fail(QStringLiteral("Adressquelle: ungültige Weiterleitung nach ") +
                         locationText(state.location),
                     redirectDetail(*m_socket, state.location));
            } else {
                // Has to come before the generation is captured below: the close raises the
                // number, and with the old one the queued open would be dropped as outdated.
                close();
                emit progress(QStringLiteral("+Adressquelle leitet weiter nach ") +
                              failuredetail::peerText(next.toDisplayString()));
                m_socket->Secure = scheme == u"https";
                m_socket->Host = next.host();
                m_socket->Port = quint16(next.port(defaultPort(m_socket->Secure)));
                const QByteArray target = next.toEncoded(
                    QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
                m_path = target.isEmpty() ? QStringLiteral("/") : QString::fromLatin1(target);
                ++m_redirects;
                // Otherwise the next page would be appended to the redirect's reply, and
                // examineReply would find the same redirect again.
                m_reply.clear();
                // Not from inside the socket's own read event.
                const quint64 generation = m_generation;
                QMetaObject::invokeMethod(
                    this,
                    [this, generation] {
                        // A close or a new query in the meantime has raised the number, and then
                        // this redirect is no longer wanted.
                        if (generation == m_generation)
                            open();
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        case ReplyState::Page: {
            // Evaluated: nothing more of this connection is needed.
            m_socket->Close();
            // Cuts off what follows the end of the page, so the scan does not pick an address from
            // there and reply() returns just the text that was scanned.
            m_reply.truncate(state.length);
            emit progress(QStringLiteral("+HTTP-Antwortseite gelesen"));
            const std::optional<QString> address =
                m_ipv6 ? scanReplyAddress6(m_reply) : scanReplyAddress(m_reply);
            // Named only when a query read the page.
            emit found(
                address.value_or(QString()),
                address
                    ? QString()
                    : peerOf(*m_socket) +
                          (m_ipv6 ? QStringLiteral(": keine IPv6-Adresse in der Antwort auf GET ")
                                  : QStringLiteral(": keine IP-Adresse in der Antwort auf GET ")) +
                          m_path);
            break;
        }
        }
    }
    // Sent after each pass, also when the reply is still partial or the query has just failed.
    emit readHandled();
}

void AddressQuery::socketDisconnect() {
    // Goes out before the last evaluation, so receivers hear of the disconnect before the found or
    // failed that this evaluation may bring.
    emit disconnected();
    // The server's close ends a reply that has no other end.
    if (m_router && m_socket->Waiting() && m_socket->Sent())
        socketRead();
}

void AddressQuery::socketError(TErrorEvent event, int& errorCode) {
    QString text;
    switch (event) {
    case TErrorEvent::eeSend:
        text = QStringLiteral("Sendefehler");
        break;
    case TErrorEvent::eeReceive:
        text = QStringLiteral("Empfangsfehler");
        break;
    case TErrorEvent::eeConnect:
        text = m_router ? QStringLiteral("HTTP-Server nicht erreicht")
                        : QStringLiteral("FTP-Server nicht erreicht");
        break;
    case TErrorEvent::eeTls:
        // The text names the first cause that applies, in the same order as socketErrorDetail, so
        // the status line and its detail agree on whether the certificate was at fault.
        text = m_socket->CertificateErrors().isEmpty()
                   ? QStringLiteral("Adressquelle: TLS-Verbindung gescheitert: ") +
                         m_socket->ErrorString()
                   : QStringLiteral("Adressquelle: Zertifikat ungültig: ") +
                         certificateProblem(m_socket->CertificateErrors());
        break;
    default:
        text = QStringLiteral("undefinierter Fehler");
        break;
    }
    // Before the close, which forgets the socket's error text.
    fail(text, socketErrorDetail(*m_socket, event, errorCode));
    // Written last, because socketErrorDetail still needs the original code to tell a refusal, a
    // timeout and an unknown name apart.
    errorCode = 0;
}
