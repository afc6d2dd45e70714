#include "core/ftp/InetSession.h"

#include "core/platform/SafeFile.h"

#include "core/platform/Sockets.h"
#include "core/platform/TlsProbe.h"
#include "core/platform/Win1252.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

// The dialogue and libcurl's own texts, for debugging: QT_LOGGING_RULES="netlark.ftp.debug=true".
// Passwords never reach it.
Q_LOGGING_CATEGORY(lcInet, "netlark.ftp", QtWarningMsg)

namespace inet {

namespace {

// What the last call on this thread leaves behind for lastError(),
// lastResponse(), lastTimeout() and lastOpenFailure().
struct LastCall {
    quint32 error = 0;
    QString response;
    quint32 timeout = 0;
    TTlsMismatch tlsMismatch = tmNone;
    QString openFailure;
};

LastCall& lastCall() {
    thread_local LastCall last;
    return last;
}

bool initCurl() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// Reserved characters and everything outside ASCII go percent-encoded into the
// URL; libcurl decodes them again for the commands and refuses CR and LF.
// Names are UTF-8, as web servers map their addresses to files.
QByteArray encodePathPart(const QString& text) {
    return text.toUtf8().toPercentEncoding();
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

class FtpConnection : public Connection {
public:
    FtpConnection(const Session& session, void* context)
        : m_session(session)
        , m_context(context) {
        statusCallback = session.statusCallback;
    }
    ~FtpConnection() override;

    bool open(const QString& host, quint16 port, const QString& user, const QString& password,
              quint32 flags);
    quint32 login();
    quint32 changeDir(const QString& dir);
    quint32 currentDir(QString& dir);
    quint32 putFile(const QString& localFile, const QString& remoteFile, quint32 transferType,
                    void* context);
    quint32 renameFile(const QString& from, const QString& to);
    quint32 deleteFile(const QString& name);
    quint32 fileSize(const QString& name, qint64& size);
    bool busy() const { return m_busy; }
    void requestClose() { m_closeRequested = true; }
    bool closeRequested() const { return m_closeRequested; }
    bool cancelled() const { return m_session.cancel && m_session.cancel->cancelled(); }

private:
    struct Request {
        QString dir;
        QString file;
        QFile* source = nullptr;
        bool text = false;
        bool printDir = false;
        // SFTP's tests that a directory exists: its attributes, which a
        // write-only one gives too, and a listing, which says why not.
        bool statDir = false;
        bool listDir = false;
        // Commands after the request, in the request's directory.
        QList<QByteArray> after;
    };
    // Runs one request; returns the error code, 0 on success. Retries once on a
    // fresh connection when a reused one turns out to be closed by the server.
    quint32 run(const Request& request);
    CURLcode performOnce(const Request& request, bool fresh);
    quint32 errorFor(CURLcode code) const;
    // What the failed connect of a request showed of the server's security.
    TTlsMismatch tlsMismatch(quint32 error) const;
    bool controlLive() const;
    void report(quint32 status, quint32 count = 0);
    void reportClosed();
    QString resolveDir(const QString& dir) const;
    // A file of the current directory as an SFTP command names it.
    QByteArray sftpPath(const QString& name) const;
    // What the reply to FEAT after the login says the server offers.
    void noteFeatures();

    static int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int sockoptCallback(void* self, curl_socket_t, curlsocktype purpose);
    static curl_socket_t openSocketCallback(void* self, curlsocktype purpose,
                                            curl_sockaddr* address);
    static int closeSocketCallback(void* self, curl_socket_t socket);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
    static size_t readCallback(char* buffer, size_t size, size_t count, void* self);
    static size_t writeCallback(char*, size_t size, size_t count, void* self);
    static int prereqCallback(void* self, char*, char*, int, int);
    static int hostKeyCallback(void* self, int, const char* key, size_t length);
    // True when the line ends a reply.
    bool onReplyLine(const QByteArray& line);
    // What a reply or a command means for the TLS wait under way.
    void tlsWaitOnReply();
    void armTlsWait(const QList<qintptr>& sockets);

    Session m_session;
    void* m_context;
    void* m_requestContext = nullptr;
    CURL* m_curl = nullptr;
    QByteArray m_scheme;
    bool m_sftp = false;
    bool m_tls = false;
    bool m_implicitTls = false;
    bool m_hostKeyRefused = false;
    QString m_hostName; // as given, for the host key check
    QByteArray m_host;
    quint16 m_port = 0;
    QByteArray m_user;
    QByteArray m_password;
    QString m_cwd; // empty: the login directory; relative paths start there
    // From FEAT: whether the server listed its features, SIZE and UTF8 among them.
    bool m_featuresKnown = false;
    bool m_hasSize = false;
    bool m_hasUtf8 = false;
    bool m_utf8Option = false; // OPTS UTF8 ON was accepted

    // State of the running request.
    bool m_busy = false;
    bool m_closeRequested = false;
    bool m_connected = false;
    bool m_commandSent = false;
    bool m_newControl = false;
    bool m_resolvingReported = false;
    bool m_stalled = false;
    bool m_freshNext = false; // the next request must not reuse the connection
    bool m_statFound = false;
    qint64 m_dataSent = 0;
    // The open sockets of the control connection (while it connects, one an
    // address), that of the request's data connection, and whether a data
    // connection was opened and carried data.
    QList<qintptr> m_controlSockets;
    qintptr m_dataSocket = -1;
    bool m_dataOpened = false;
    bool m_dataMoved = false;
    // The bound of a TLS wait: libcurl bounds a handshake only by the connect
    // time-out and calls nothing of ours while it waits, so a watch thread
    // shuts the sockets down. Once it did, the request knows it.
    std::shared_ptr<CancelToken> m_tlsBound;
    std::optional<CancelAfter> m_tlsWait;
    bool m_tlsExpired = false;
    bool tlsExpired() const { return m_tlsExpired || (m_tlsBound && m_tlsBound->cancelled()); }
    curl_off_t m_lastUploaded = 0;
    QElapsedTimer m_sinceActivity;
    QFile* m_source = nullptr;
    std::exception_ptr m_thrown;

    QByteArray m_lastVerb;
    QByteArray m_replyVerb;
    int m_replyCode = 0;
    QList<QByteArray> m_replyLines;
    qsizetype m_replyBytes = 0;
    static constexpr qsizetype MaxReplyText = 64 * 1024;
    QString m_lastReply;
    QString m_loginReply;
    char m_errorText[CURL_ERROR_SIZE] = {};
};

FtpConnection::~FtpConnection() {
    if (!m_curl)
        return;
    const bool live = controlLive();
    if (live)
        report(StatusClosingConnection);
    // An abandoned connection does not wait for the answer to its QUIT.
    if (cancelled())
        curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L);
    // Sends QUIT on a live connection.
    curl_easy_cleanup(m_curl);
    m_curl = nullptr;
    if (live)
        report(StatusConnectionClosed);
}

bool FtpConnection::open(const QString& host, quint16 port, const QString& user,
                         const QString& password, quint32 flags) {
    m_sftp = flags & FlagSftp;
    m_tls = flags & (FlagTlsExplicit | FlagTlsImplicit);
    m_implicitTls = flags & FlagTlsImplicit;
    m_hostName = host;
    m_host = toWin1252(host);
    if (m_host.contains(':') && !m_host.startsWith('['))
        m_host = '[' + m_host + ']';
    m_port = port ? port : m_sftp ? 22 : 21;
    m_user = toWin1252(user);
    m_password = toWin1252(password);
    m_curl = curl_easy_init();
    if (!m_curl)
        return false;

    CURL* c = m_curl;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    m_scheme = m_sftp ? "sftp" : (flags & FlagTlsImplicit) ? "ftps" : "ftp";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, m_scheme.constData());
    if (m_sftp) {
        curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES,
                         long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        // The host key is checked before the password goes out.
        curl_easy_setopt(c, CURLOPT_SSH_HOSTKEYFUNCTION, &FtpConnection::hostKeyCallback);
        curl_easy_setopt(c, CURLOPT_SSH_HOSTKEYDATA, this);
    }
    if (flags & (FlagTlsExplicit | FlagTlsImplicit)) {
        // Never a silent fall-back to plain text; the certificate and the
        // host name are checked before the user name goes out.
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Before 8.9, libcurl closes a TLS 1.3 data connection without
        // reading the session tickets the server sent on it: the close then
        // resets the connection, and a server still reading the upload loses
        // its end (vsftpd answers 426). TLS 1.2 sends none after the handshake.
        if (curl_version_info(CURLVERSION_NOW)->version_num < 0x080900)
            curl_easy_setopt(c, CURLOPT_SSLVERSION,
                             long(CURL_SSLVERSION_DEFAULT) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        if (!m_session.caFile.isEmpty()) {
            // The system's authorities stay trusted beside the file's.
            curl_easy_setopt(c, CURLOPT_CAINFO, QFile::encodeName(m_session.caFile).constData());
            curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
    }
    if (!m_user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.constData());
    }
    switch (m_session.accessType) {
    case OpenTypeProxy:
        curl_easy_setopt(c, CURLOPT_PROXY, m_session.proxy.constData());
        curl_easy_setopt(c, CURLOPT_NOPROXY, m_session.noProxy.constData());
        curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        break;
    case OpenTypePreconfig:
        // libcurl then takes the system's proxy settings from the environment.
        curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        break;
    default:
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        break;
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_session.connectTimeout));
    // Waits for a reply are bounded like a stalled transfer (whole seconds only).
    const long stallSeconds = std::max<long>(1, (long(m_session.transferTimeout) + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(m_session.transferTimeout));
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Active or passive is fixed for the life of the connection.
    curl_easy_setopt(c, CURLOPT_FTPPORT, (flags & FlagPassive) ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorText);
    // Verbose output only ever goes to our callback, which masks the password.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &FtpConnection::debugCallback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &FtpConnection::sockoptCallback);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    // Sockets the cancel token and the TLS bound can shut down, so an
    // abandoned or overlong wait ends at once.
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &FtpConnection::openSocketCallback);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &FtpConnection::closeSocketCallback);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpConnection::progressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &FtpConnection::readCallback);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &FtpConnection::writeCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &FtpConnection::prereqCallback);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    return true;
}

quint32 FtpConnection::login() {
    const int attempts = std::max<int>(1, int(m_session.connectRetries));
    m_requestContext = m_context;
    quint32 error = 0;
    Request request;
    // A server without FEAT still logs in.
    if (!m_sftp)
        request.after = {"*FEAT"};
    for (int attempt = 0; attempt < attempts; ++attempt) {
        error = run(request);
        if (error != ErrorCannotConnect || cancelled())
            break;
    }
    if (error)
        return error;
    noteFeatures();
    const QString loginReply = m_loginReply;
    // A server that refuses the option takes the names as they come.
    if (m_hasUtf8) {
        Request utf8;
        utf8.after = {"OPTS UTF8 ON"};
        m_utf8Option = run(utf8) == 0;
    }
    // After a login its reply is the one to show, not that of the PWD after it.
    if (!loginReply.isEmpty())
        lastCall().response = loginReply;
    return 0;
}

QString FtpConnection::resolveDir(const QString& dir) const {
    if (dir.startsWith('/') || m_cwd.isEmpty())
        return dir;
    if (m_cwd.endsWith('/'))
        return m_cwd + dir;
    return m_cwd + '/' + dir;
}

quint32 FtpConnection::changeDir(const QString& dir) {
    if (dir.isEmpty())
        return ErrorExtendedError;
    Request request;
    request.dir = resolveDir(dir);
    // SFTP has no current directory on the server: the directory's
    // attributes tell whether it is there, without reading it; when there
    // are none, the listing's refusal tells why.
    request.statDir = m_sftp;
    m_requestContext = m_context;
    quint32 error = run(request);
    if (!error && m_sftp && !m_statFound) {
        request.statDir = false;
        request.listDir = true;
        error = run(request);
    }
    if (!error)
        m_cwd = request.dir;
    return error;
}

quint32 FtpConnection::currentDir(QString& dir) {
    // SFTP keeps the current directory on our side; only the login
    // directory comes from the server.
    if (m_sftp && m_cwd.startsWith('/')) {
        dir = m_cwd;
        return 0;
    }
    Request request;
    request.dir = m_cwd;
    request.printDir = true;
    m_requestContext = m_context;
    const quint32 error = run(request);
    if (error)
        return error;
    // 257 "<dir>" comment; a quote inside the name is doubled.
    const qsizetype open = m_lastReply.indexOf('"');
    if (m_replyCode != 257 || open < 0)
        return ErrorExtendedError;
    dir.clear();
    for (qsizetype i = open + 1; i < m_lastReply.size(); ++i) {
        if (m_lastReply[i] == '"') {
            if (i + 1 < m_lastReply.size() && m_lastReply[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            if (m_sftp && !m_cwd.isEmpty())
                dir += (dir.endsWith('/') ? QString() : QStringLiteral("/")) + m_cwd;
            return 0;
        }
        dir += m_lastReply[i];
    }
    return ErrorExtendedError;
}

quint32 FtpConnection::putFile(const QString& localFile, const QString& remoteFile,
                               quint32 transferType, void* context) {
    // Refuses a link, and a file other than the one last written there.
    const int fd = safefile::openWritten(localFile, nullptr);
    QFile source;
    if (fd < 0)
        return ErrorFileNotFound;
    if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return ErrorFileNotFound;
    }
    Request request;
    request.dir = m_cwd;
    request.file = remoteFile;
    request.source = &source;
    request.text = transferType == TransferTypeAscii;
    m_requestContext = context;
    return run(request);
}

QByteArray FtpConnection::sftpPath(const QString& name) const {
    // Relative paths start in the login directory, as the server resolves
    // them; quoted, so blanks and quotes in names are no separators.
    QByteArray path = (m_cwd.isEmpty()        ? name
                       : m_cwd.endsWith(u'/') ? m_cwd + name
                                              : m_cwd + u'/' + name)
                          .toUtf8();
    path.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + path + '"';
}

quint32 FtpConnection::renameFile(const QString& from, const QString& to) {
    Request request;
    request.dir = m_cwd;
    if (m_sftp)
        request.after = {"rename " + sftpPath(from) + ' ' + sftpPath(to)};
    else
        request.after = {"RNFR " + from.toUtf8(), "RNTO " + to.toUtf8()};
    m_requestContext = m_context;
    return run(request);
}

quint32 FtpConnection::deleteFile(const QString& name) {
    Request request;
    request.dir = m_cwd;
    request.after = {m_sftp ? "rm " + sftpPath(name) : "DELE " + name.toUtf8()};
    m_requestContext = m_context;
    return run(request);
}

void FtpConnection::noteFeatures() {
    if (m_replyVerb != "FEAT" || m_replyCode != 211)
        return;
    m_featuresKnown = true;
    // One feature a line between the reply's first and last, its name first.
    const QStringList lines = m_lastReply.split(QStringLiteral("\r\n"));
    for (const QString& line : lines.mid(1, lines.size() - 2)) {
        const QString name = line.section(u' ', 0, 0).toUpper();
        m_hasSize = m_hasSize || name == u"SIZE";
        m_hasUtf8 = m_hasUtf8 || name == u"UTF8";
    }
}

quint32 FtpConnection::fileSize(const QString& name, qint64& size) {
    size = -1;
    if (!m_sftp && m_featuresKnown && !m_hasSize)
        return 0;
    // Without a body libcurl asks for the size: SIZE over FTP (in binary
    // mode), a stat over SFTP.
    Request request;
    request.dir = m_cwd;
    request.file = name;
    m_requestContext = m_context;
    const quint32 error = run(request);
    curl_off_t length = -1;
    if (!error &&
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        size = length;
    return error;
}

bool FtpConnection::controlLive() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    return m_curl && curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
           socket != CURL_SOCKET_BAD;
}

quint32 FtpConnection::run(const Request& request) {
    const bool reused = controlLive();
    if (!reused) {
        m_connected = false;
        m_resolvingReported = true;
        report(StatusResolvingName);
    }
    CURLcode code = performOnce(request, std::exchange(m_freshNext, false));
    // A server that closed the idle connection answers the next command with
    // 421 or not at all: once more on a fresh connection, if nothing was sent.
    const bool stale = m_replyCode == 421 || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
                       code == CURLE_GOT_NOTHING || code == CURLE_FTP_WEIRD_SERVER_REPLY ||
                       code == CURLE_WEIRD_SERVER_REPLY;
    if (code != CURLE_OK && reused && stale && m_dataSent == 0 && !m_closeRequested &&
        !cancelled() && !tlsExpired()) {
        qCDebug(lcInet) << "retrying on a fresh connection";
        reportClosed();
        m_resolvingReported = true;
        report(StatusResolvingName);
        if (request.source)
            request.source->seek(0);
        code = performOnce(request, true);
    }
    const quint32 error = errorFor(code);
    const bool timedOut = error == ErrorTimeout || error == ErrorDataTimeout;
    lastCall().tlsMismatch = reused ? tmNone : tlsMismatch(error);
    // A request given up while the server still owes its reply leaves the
    // control connection out of step: the next request takes a fresh one.
    // After a data connection's failed handshake libcurl would read freed
    // memory on the old one, so it is not even tried.
    m_freshNext = error == ErrorDataTlsFailed || error == ErrorDataTimeout;
    curl_socket_t control = CURL_SOCKET_BAD;
    if ((timedOut || error == ErrorDataTlsFailed) &&
        curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK &&
        control != CURL_SOCKET_BAD)
        shutdownSocket(qintptr(control));
    if (m_connected && !controlLive())
        reportClosed();
    if (timedOut) {
        curl_off_t connectTime = 0;
        const bool connected =
            reused || m_connected ||
            (curl_easy_getinfo(m_curl, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK &&
             connectTime > 0);
        long osErrno = 0;
        curl_off_t elapsedUs = 0;
        curl_easy_getinfo(m_curl, CURLINFO_OS_ERRNO, &osErrno);
        curl_easy_getinfo(m_curl, CURLINFO_TOTAL_TIME_T, &elapsedUs);
        lastCall().timeout = tlsExpired() ? m_session.tlsTimeout
                             : connected
                                 ? m_session.transferTimeout
                                 : connectWait(m_session.connectTimeout, elapsedUs / 1000, osErrno);
    }
    return error;
}

TTlsMismatch FtpConnection::tlsMismatch(quint32 error) const {
    if (m_connected || cancelled())
        return tmNone;
    // The server greeted in plain text.
    if (m_implicitTls && error == ErrorTlsFailed && plainReplyToHandshake(m_errorText))
        return tmPlainServer;
    // No greeting at all: a server waiting for TLS answers a hello at once.
    char* address = nullptr;
    long port = 0;
    if (m_tls && !m_implicitTls && error == ErrorTimeout &&
        curl_easy_getinfo(m_curl, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address &&
        *address && curl_easy_getinfo(m_curl, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK &&
        answersTls(address, quint16(port), int(m_session.tlsTimeout), m_session.cancel.get()))
        return tmTlsServer;
    return tmNone;
}

CURLcode FtpConnection::performOnce(const Request& request, bool fresh) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url)
        return CURLE_OUT_OF_MEMORY;
    // FTP: absolute directories need their leading slash encoded, or libcurl
    // takes them as relative to the login directory. SFTP: paths are
    // absolute, "/~/" starts in the login directory.
    QByteArray path = "/";
    if (m_sftp && !request.dir.startsWith('/'))
        path += "~/";
    if (!request.dir.isEmpty())
        path += encodePathPart(m_sftp ? request.dir.mid(request.dir.startsWith('/') ? 1 : 0)
                                      : request.dir) +
                '/';
    path += encodePathPart(request.file);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, m_scheme.constData(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, m_host.constData(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(m_port).constData(), 0) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
        return CURLE_COULDNT_RESOLVE_HOST;

    std::unique_ptr<curl_slist, SlistDeleter> postQuote;
    const auto append = [&postQuote](const QByteArray& command) {
        postQuote.reset(curl_slist_append(postQuote.release(), command.constData()));
    };
    if (request.printDir)
        append("PWD");
    for (const QByteArray& command : request.after)
        append(command);
    // On every request: libcurl may have logged in anew on a fresh connection.
    std::unique_ptr<curl_slist, SlistDeleter> preQuote;
    if (m_utf8Option)
        preQuote.reset(curl_slist_append(nullptr, "*OPTS UTF8 ON"));

    CURL* c = m_curl;
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, request.source ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_NOBODY, request.source || request.listDir ? 0L : 1L);
    // Over SFTP: the attributes of the directory the path names.
    curl_easy_setopt(c, CURLOPT_FILETIME, request.statDir ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, request.text ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                     curl_off_t(request.source ? request.source->size() : -1));
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, postQuote.get());
    curl_easy_setopt(c, CURLOPT_QUOTE, preQuote.get());
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);

    m_source = request.source;
    m_commandSent = false;
    m_newControl = false;
    m_stalled = false;
    m_dataSent = 0;
    m_dataSocket = -1;
    m_dataOpened = false;
    m_dataMoved = false;
    m_tlsExpired = false;
    m_tlsBound.reset();
    m_lastUploaded = 0;
    m_replyCode = 0;
    m_hostKeyRefused = false;
    m_replyVerb.clear();
    m_lastVerb.clear();
    m_replyLines.clear();
    m_replyBytes = 0;
    m_lastReply.clear();
    m_loginReply.clear();
    m_errorText[0] = 0;
    m_sinceActivity.start();

    m_busy = true;
    const CURLcode code = curl_easy_perform(c);
    m_busy = false;
    m_tlsWait.reset();
    curl_off_t fileTime = -1;
    m_statFound = request.statDir && code == CURLE_OK &&
                  curl_easy_getinfo(c, CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime >= 0;
    m_resolvingReported = false;
    m_source = nullptr;
    curl_easy_setopt(c, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
    if (m_thrown)
        std::rethrow_exception(std::exchange(m_thrown, nullptr));
    if (code != CURLE_OK)
        qCDebug(lcInet) << "failed:" << code << m_errorText;
    return code;
}

quint32 FtpConnection::errorFor(CURLcode code) const {
    if (code == CURLE_OK)
        return 0;
    // A data connection that failed before it carried a byte: its TLS
    // handshake, or libcurl's fall-back from EPSV to PASV after that, which
    // then takes the reply to TYPE for the one to PASV.
    const bool dataHandshake = m_tls && m_dataOpened && !m_dataMoved;
    // The TLS bound shut the socket down: whatever libcurl made of that.
    if (tlsExpired())
        return dataHandshake ? ErrorDataTimeout : ErrorTimeout;
    if (dataHandshake && (code == CURLE_SSL_CONNECT_ERROR || code == CURLE_FTP_WEIRD_PASV_REPLY))
        return ErrorDataTlsFailed;
    if (m_sftp) {
        const QByteArray why = QByteArray(m_errorText).toLower();
        switch (code) {
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return ErrorItemNotFound;
        case CURLE_REMOTE_ACCESS_DENIED:
            return ErrorAccessDenied;
        case CURLE_QUOTE_ERROR:
            // A refused rename or rm says why only in words.
            if (why.contains("no such file"))
                return ErrorItemNotFound;
            if (why.contains("permission denied"))
                return ErrorAccessDenied;
            break;
        case CURLE_FAILED_INIT:
            // libssh2's handshake: the key exchange, or the banners before it.
            if (why.startsWith("failure establishing ssh session"))
                return ErrorKeyExchangeFailed;
            break;
        default:
            break;
        }
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ErrorNameNotResolved;
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl reports a 421 ("too many users", "use TLS") as a time-out,
        // although it comes at once.
        return m_replyCode == 421 ? ErrorExtendedError : ErrorTimeout;
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return ErrorTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_ACCEPT_FAILED:
        return ErrorCannotConnect;
    case CURLE_LOGIN_DENIED:
        if (m_replyVerb == "USER")
            return ErrorIncorrectUserName;
        if (m_replyVerb == "PASS")
            return ErrorIncorrectPassword;
        return ErrorLoginFailure;
    case CURLE_ABORTED_BY_CALLBACK:
        return m_stalled ? ErrorTimeout : ErrorConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return ErrorConnectionAborted;
    case CURLE_PEER_FAILED_VERIFICATION: {
        if (m_hostKeyRefused)
            return ErrorHostKeyRefused;
        const QByteArray why = QByteArray(m_errorText).toLower();
        if (why.contains("expired") || why.contains("not yet valid"))
            return ErrorCertificateDate;
        if (why.contains("subject name") || why.contains("host name") || why.contains("hostname"))
            return ErrorCertificateName;
        return ErrorCertificateAuthority;
    }
    case CURLE_USE_SSL_FAILED:
        return ErrorTlsRefused;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        return ErrorTlsFailed;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_READ_ERROR:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ErrorInternalError;
    default:
        // The server refused a command (CWD, STOR, TYPE, PASV, ...) or gave
        // a reply that makes no sense: the reply text tells.
        return ErrorExtendedError;
    }
}

void FtpConnection::report(quint32 status, quint32 count) {
    if (!statusCallback || !m_requestContext || m_closeRequested || m_thrown)
        return;
    // An exception must not unwind through libcurl: the request is aborted and
    // the exception rethrown when libcurl has returned.
    try {
        // The byte count goes with the two reports that carry one.
        if (status == StatusRequestSent || status == StatusResponseReceived)
            statusCallback(this, m_requestContext, status, &count, sizeof count);
        else
            statusCallback(this, m_requestContext, status, nullptr, 0);
    } catch (...) {
        m_thrown = std::current_exception();
    }
}

void FtpConnection::reportClosed() {
    m_connected = false;
    report(StatusClosingConnection);
    report(StatusConnectionClosed);
}

int FtpConnection::sockoptCallback(void* self, curl_socket_t socket, curlsocktype purpose) {
    auto* c = static_cast<FtpConnection*>(self);
    // Data connections open after a command; a socket before any command is a
    // new control connection (also one libcurl makes for a dead reused one).
    if (purpose != CURLSOCKTYPE_IPCXN || c->m_commandSent) {
        c->m_dataSocket = qintptr(socket);
        c->m_dataOpened = true;
    } else {
        c->m_controlSockets.append(qintptr(socket));
        if (c->m_connected)
            c->reportClosed();
        if (!c->m_resolvingReported) {
            c->m_resolvingReported = true;
            c->report(StatusResolvingName);
        }
        c->report(StatusNameResolved);
        c->report(StatusConnectingToServer);
        c->m_newControl = true;
    }
    c->m_sinceActivity.start();
    return c->m_closeRequested || c->m_thrown || c->cancelled() ? CURL_SOCKOPT_ERROR
                                                                : CURL_SOCKOPT_OK;
}

curl_socket_t FtpConnection::openSocketCallback(void* self, curlsocktype, curl_sockaddr* address) {
    auto* c = static_cast<FtpConnection*>(self);
    const qintptr socket = openSocket(address->family, address->socktype, address->protocol);
    if (socket < 0)
        return CURL_SOCKET_BAD;
    if (c->m_session.cancel && !c->m_session.cancel->add(socket)) {
        closeSocket(socket);
        return CURL_SOCKET_BAD;
    }
    return curl_socket_t(socket);
}

int FtpConnection::closeSocketCallback(void* self, curl_socket_t socket) {
    auto* c = static_cast<FtpConnection*>(self);
    if (c->m_tlsBound)
        c->m_tlsBound->remove(qintptr(socket));
    if (c->m_session.cancel)
        c->m_session.cancel->remove(qintptr(socket));
    c->m_controlSockets.removeAll(qintptr(socket));
    if (c->m_dataSocket == qintptr(socket))
        c->m_dataSocket = -1;
    closeSocket(qintptr(socket));
    return 0;
}

int FtpConnection::debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* c = static_cast<FtpConnection*>(self);
    const QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
    switch (type) {
    case CURLINFO_TEXT:
        qCDebug(lcInet).noquote() << "*" << bytes.trimmed();
        break;
    case CURLINFO_HEADER_OUT: {
        c->m_sinceActivity.start();
        c->m_commandSent = true;
        const qsizetype blank = bytes.indexOf(' ');
        c->m_lastVerb = bytes.left(blank < 0 ? bytes.size() : blank).trimmed().toUpper();
        if (c->m_lastVerb == "PASS")
            qCDebug(lcInet).noquote() << "> PASS ****";
        else
            qCDebug(lcInet).noquote() << ">" << bytes.trimmed();
        // The wait for the reply to AUTH TLS and the handshake after it are
        // bounded; the next command shows that both are over.
        if (c->m_tls && c->m_lastVerb == "AUTH")
            c->armTlsWait(c->m_controlSockets);
        else
            c->m_tlsWait.reset();
        c->report(StatusRequestSent, quint32(size));
        break;
    }
    case CURLINFO_HEADER_IN:
        c->m_sinceActivity.start();
        if (c->m_newControl) {
            c->m_newControl = false;
            c->m_connected = true;
            c->report(StatusConnectedToServer);
        }
        qCDebug(lcInet).noquote() << "<" << bytes.trimmed();
        if (c->onReplyLine(bytes))
            c->tlsWaitOnReply();
        c->report(StatusResponseReceived, quint32(size));
        break;
    case CURLINFO_SSL_DATA_OUT:
        // Implicit TLS: the first record on a new control connection shows
        // the TCP connect done and the handshake begun.
        if (c->m_implicitTls && c->m_newControl)
            c->armTlsWait(c->m_controlSockets);
        break;
    case CURLINFO_DATA_OUT:
        c->m_sinceActivity.start();
        c->m_dataSent += qint64(size);
        c->m_dataMoved = true;
        c->m_tlsWait.reset();
        c->report(StatusRequestSent, quint32(size));
        break;
    case CURLINFO_DATA_IN:
        c->m_sinceActivity.start();
        c->m_dataMoved = true;
        c->m_tlsWait.reset();
        c->report(StatusResponseReceived, quint32(size));
        break;
    default:
        break;
    }
    return 0;
}

void FtpConnection::armTlsWait(const QList<qintptr>& sockets) {
    // Once per wait: a handshake sends many records.
    if (sockets.isEmpty() || m_tlsWait)
        return;
    m_tlsExpired = tlsExpired();
    m_tlsBound = std::make_shared<CancelToken>();
    for (const qintptr socket : sockets)
        m_tlsBound->add(socket);
    m_tlsWait.emplace(m_tlsBound, int(m_session.tlsTimeout));
}

void FtpConnection::tlsWaitOnReply() {
    if (!m_tls)
        return;
    // The handshake follows AUTH TLS's 234, and that of a data connection
    // the preliminary reply to its command: both still bounded. Any other
    // reply ends the wait.
    if (m_replyCode == 234 && m_replyVerb == "AUTH")
        return;
    if (m_replyCode / 100 == 1 && m_dataSocket >= 0 && !m_dataMoved) {
        armTlsWait({m_dataSocket});
        return;
    }
    m_tlsWait.reset();
}

bool FtpConnection::onReplyLine(const QByteArray& line) {
    const QByteArray text = line.trimmed();
    // An endless reply is cut by the reply time-out; what it says is kept
    // only up to a bound.
    if (m_replyBytes < MaxReplyText) {
        m_replyLines.append(text.left(MaxReplyText - m_replyBytes));
        m_replyBytes += m_replyLines.last().size();
    }
    // The last line of a reply is three digits and a blank (or nothing).
    const bool final = text.size() >= 3 &&
                       std::all_of(text.begin(), text.begin() + 3,
                                   [](char ch) { return ch >= '0' && ch <= '9'; }) &&
                       (text.size() == 3 || text[3] == ' ');
    if (!final)
        return false;
    m_replyCode = text.left(3).toInt();
    m_replyVerb = m_lastVerb;
    m_lastReply = fromPeerText(m_replyLines.join("\r\n"));
    m_replyLines.clear();
    m_replyBytes = 0;
    if (m_replyVerb == "USER" || m_replyVerb == "PASS" || m_replyVerb == "ACCT")
        m_loginReply = m_lastReply;
    lastCall().response = m_lastReply;
    return true;
}

int FtpConnection::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t,
                                    curl_off_t ulnow) {
    auto* c = static_cast<FtpConnection*>(self);
    if (c->m_closeRequested || c->m_thrown || c->cancelled())
        return 1;
    if (ulnow != c->m_lastUploaded) {
        c->m_lastUploaded = ulnow;
        c->m_sinceActivity.start();
    }
    // Until the server has greeted, the connect time-out and the reply
    // time-out bound the wait instead.
    if (c->m_connected && c->m_sinceActivity.elapsed() > qint64(c->m_session.transferTimeout)) {
        c->m_stalled = true;
        return 1;
    }
    return 0;
}

size_t FtpConnection::readCallback(char* buffer, size_t size, size_t count, void* self) {
    auto* c = static_cast<FtpConnection*>(self);
    if (!c->m_source)
        return 0;
    const qint64 got = c->m_source->read(buffer, qint64(size * count));
    return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
}

size_t FtpConnection::writeCallback(char*, size_t size, size_t count, void* self) {
    // Directory listings are read only to see that they can be.
    static_cast<FtpConnection*>(self)->m_sinceActivity.start();
    return size * count;
}

int FtpConnection::prereqCallback(void* self, char*, char*, int, int) {
    // SSH has no greeting line: the session is up once a request can go out.
    auto* c = static_cast<FtpConnection*>(self);
    if (c->m_newControl) {
        c->m_newControl = false;
        c->m_connected = true;
        c->report(StatusConnectedToServer);
    }
    return CURL_PREREQFUNC_OK;
}

int FtpConnection::hostKeyCallback(void* self, int, const char* key, size_t length) {
    auto* c = static_cast<FtpConnection*>(self);
    bool trusted = false;
    try {
        trusted =
            c->m_session.hostKeyCheck &&
            c->m_session.hostKeyCheck(c->m_hostName, c->m_port, QByteArray(key, qsizetype(length)));
    } catch (...) {
        c->m_thrown = std::current_exception();
    }
    c->m_hostKeyRefused = !trusted;
    return trusted ? CURLKHMATCH_OK : CURLKHMATCH_MISMATCH;
}

// ---------------------------------------------------------------------------

Session* internetOpen(const QString&, quint32 accessType, const QString& proxy,
                      const QString& proxyBypass) {
    lastCall().openFailure.clear();
    if (!initCurl()) {
        lastCall().error = ErrorInternalError;
        lastCall().openFailure = QStringLiteral("libcurl startet nicht");
        return nullptr;
    }
    auto* session = new Session;
    session->accessType = accessType;
    if (accessType == OpenTypeProxy)
        session->proxy = toWin1252(proxy);
    // The bypass list comes as lines; libcurl wants names separated by commas.
    QStringList hosts;
    for (const QString& line : proxyBypass.split(QRegularExpression("[\\r\\n;, ]+")))
        if (!line.isEmpty())
            hosts << line;
    session->noProxy = toWin1252(hosts.join(','));
    return session;
}

Connection* internetConnectFtp(Session* session, const QString& host, quint16 port,
                               const QString& user, const QString& password, quint32 flags,
                               void* context) {
    lastCall().response.clear();
    auto connection = std::make_unique<FtpConnection>(*session, context);
    if (!connection->open(host, port, user, password, flags)) {
        lastCall().error = ErrorInternalError;
        return nullptr;
    }
    const quint32 error = connection->login();
    lastCall().error = error;
    return error ? nullptr : connection.release();
}

namespace {

// One call on a connection. A nested call from an event handler while the
// connection works is refused; a close requested by a nested handler takes
// effect when the call returns.
template <class Call> bool onConnection(Connection* handle, Call call) {
    auto* connection = static_cast<FtpConnection*>(handle);
    if (!connection) {
        lastCall().error = ErrorInternalError;
        return false;
    }
    if (connection->busy()) {
        lastCall().error = ErrorTransferInProgress;
        return false;
    }
    lastCall().error = call(*connection);
    if (connection->closeRequested()) {
        delete connection;
        lastCall().error = ErrorConnectionAborted;
    }
    return lastCall().error == 0;
}

} // namespace

bool ftpSetCurrentDirectory(Connection* connection, const QString& dir) {
    return onConnection(connection, [&](FtpConnection& c) { return c.changeDir(dir); });
}

bool ftpGetCurrentDirectory(Connection* connection, QString& dir) {
    return onConnection(connection, [&](FtpConnection& c) { return c.currentDir(dir); });
}

bool ftpRenameFile(Connection* connection, const QString& from, const QString& to) {
    return onConnection(connection, [&](FtpConnection& c) { return c.renameFile(from, to); });
}

bool ftpDeleteFile(Connection* connection, const QString& name) {
    return onConnection(connection, [&](FtpConnection& c) { return c.deleteFile(name); });
}

bool ftpGetFileSize(Connection* connection, const QString& name, qint64& size) {
    return onConnection(connection, [&](FtpConnection& c) { return c.fileSize(name, size); });
}

bool ftpPutFile(Connection* connection, const QString& localFile, const QString& remoteFile,
                quint32 transferType, void* context) {
    return onConnection(connection, [&](FtpConnection& c) {
        return c.putFile(localFile, remoteFile, transferType, context);
    });
}

bool internetCloseHandle(Handle* handle) {
    if (!handle)
        return false;
    auto* connection = dynamic_cast<FtpConnection*>(handle);
    if (connection && connection->busy()) {
        connection->requestClose();
        return true;
    }
    delete handle;
    return true;
}

quint32 lastError() {
    return lastCall().error;
}

QString lastResponse() {
    return lastCall().response;
}

quint32 lastTimeout() {
    return lastCall().timeout;
}

TTlsMismatch lastTlsMismatch() {
    return lastCall().tlsMismatch;
}

quint32 connectWait(quint32 boundMs, qint64 elapsedMs, long osErrno) {
    if (osErrno != ETIMEDOUT || elapsedMs >= qint64(boundMs))
        return boundMs;
    // In whole seconds, as the kernel counts its SYN retries.
    return quint32(std::clamp<qint64>((elapsedMs + 500) / 1000 * 1000, 1000, boundMs));
}

QString lastOpenFailure() {
    return lastCall().openFailure;
}

} // namespace inet
