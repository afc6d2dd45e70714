// netlark-ftp: runs the FTP session layer over libcurl for one session of
// netlark or netlarkd, which start it and talk to it over fd 0 (InetWire.h).
// It ends when that channel closes, and at once when the program dies.
#include "InetSession.h"
#include "InetWire.h"
#include "SafeFile.h"

#include <QLoggingCategory>

#include <csignal>
#include <cstring>
#include <map>

#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

using inetwire::frame;
using inetwire::Kind;

namespace {

constexpr int Channel = 0;

// The reports of a request whose context the program gave; what the context
// was stays with the program.
char g_context;

std::map<quint32, inet::Handle*> g_handles;
quint32 g_nextId = 1;

// The program is gone: nothing is left to do for it.
void send(const QByteArray& payload) {
    if (!inetwire::writeFrame(Channel, payload))
        ::_exit(1);
}

void forwardLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    inetwire::writeFrame(Channel,
                         frame(Kind::Log, int(type), QByteArray(context.category), message));
}

void forwardStatus(inet::Handle*, void*, quint32 status, const void* info, quint32 infoLength) {
    quint32 count = 0;
    if (info && infoLength == sizeof count)
        std::memcpy(&count, info, sizeof count);
    send(frame(Kind::Status, status, count));
}

bool askHostKey(const QString& host, quint16 port, const QByteArray& key) {
    send(frame(Kind::HostKey, host, port, key));
    QByteArray payload;
    if (!inetwire::readFrame(Channel, payload))
        ::_exit(1);
    inetwire::Reader in(payload);
    bool trusted = false;
    return in.kind() == Kind::HostKeyAnswer && in.read(trusted) && trusted;
}

inet::Handle* handle(quint32 id) {
    const auto it = g_handles.find(id);
    return it == g_handles.end() ? nullptr : it->second;
}

quint32 keep(inet::Handle* handle) {
    if (!handle)
        return 0;
    g_handles[g_nextId] = handle;
    return g_nextId++;
}

void* context(bool given) {
    return given ? &g_context : nullptr;
}

// Runs one request and answers it; false for a frame that makes no sense.
bool serve(const QByteArray& payload) {
    inetwire::Reader in(payload);
    bool ok = false;
    quint32 value = 0;
    QString text;
    quint32 id = 0;
    switch (in.kind()) {
    case Kind::DebugLog: {
        bool on = false;
        if (!in.read(on))
            return false;
        QLoggingCategory::setFilterRules(on ? QStringLiteral("netlark.ftp.debug=true")
                                            : QStringLiteral("netlark.ftp.debug=false"));
        return true;
    }
    case Kind::Open: {
        QString agent;
        quint32 accessType = 0;
        QString proxy;
        QString bypass;
        if (!in.read(agent, accessType, proxy, bypass))
            return false;
        inet::Handle* session = inet::internetOpen(agent, accessType, proxy, bypass);
        inet::setStatusCallback(session, &forwardStatus);
        inet::setHostKeyCheck(session, &askHostKey);
        value = keep(session);
        ok = session;
        break;
    }
    case Kind::SetOption: {
        quint32 option = 0;
        if (!in.read(id, option, value))
            return false;
        ok = inet::setOption(handle(id), option, value);
        value = 0;
        break;
    }
    case Kind::QueryOption: {
        quint32 option = 0;
        if (!in.read(id, option))
            return false;
        ok = inet::queryOption(handle(id), option, value);
        break;
    }
    case Kind::SetCaFile: {
        QString path;
        if (!in.read(id, path))
            return false;
        inet::setCaFile(handle(id), path);
        ok = true;
        break;
    }
    case Kind::Connect: {
        QString host;
        quint16 port = 0;
        QString user;
        QString password;
        quint32 flags = 0;
        bool given = false;
        if (!in.read(id, host, port, user, password, flags, given))
            return false;
        inet::Handle* connection =
            inet::internetConnectFtp(handle(id), host, port, user, password, flags, context(given));
        value = keep(connection);
        ok = connection;
        break;
    }
    case Kind::SetDirectory: {
        QString dir;
        if (!in.read(id, dir))
            return false;
        ok = inet::ftpSetCurrentDirectory(handle(id), dir);
        break;
    }
    case Kind::GetDirectory:
        if (!in.read(id))
            return false;
        ok = inet::ftpGetCurrentDirectory(handle(id), text);
        break;
    case Kind::PutFile: {
        QString localFile;
        QString remoteFile;
        quint32 transferType = 0;
        bool given = false;
        if (!in.read(id, localFile, remoteFile, transferType, given))
            return false;
        ok = inet::ftpPutFile(handle(id), localFile, remoteFile, transferType, context(given));
        break;
    }
    case Kind::RenameFile: {
        QString from;
        QString to;
        if (!in.read(id, from, to))
            return false;
        ok = inet::ftpRenameFile(handle(id), from, to);
        break;
    }
    case Kind::DeleteFile: {
        QString name;
        if (!in.read(id, name))
            return false;
        ok = inet::ftpDeleteFile(handle(id), name);
        break;
    }
    case Kind::FileSize: {
        QString name;
        if (!in.read(id, name))
            return false;
        qint64 size = -1;
        ok = inet::ftpGetFileSize(handle(id), name, size);
        if (ok && size >= 0)
            text = QString::number(size);
        break;
    }
    case Kind::Close:
        if (!in.read(id))
            return false;
        ok = inet::internetCloseHandle(handle(id));
        g_handles.erase(id);
        break;
    default:
        return false;
    }
    quint32 error = 0;
    QString response;
    const bool hasResponse = inet::lastResponseInfo(error, response);
    send(frame(Kind::Reply, ok, value, text, inet::lastError(), hasResponse, response,
               inet::lastTimeout()));
    return true;
}

// A killed program must not leave it behind in a transfer, holding the
// connections and the password until a time-out ends it.
void endWithTheProgram() {
#ifdef __linux__
    // Sent when the thread that started it ends; a session stays on its thread.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // Gone before that: its end of the channel is closed already.
    pollfd channel{Channel, 0, 0};
    if (::poll(&channel, 1, 0) > 0 && (channel.revents & (POLLHUP | POLLERR | POLLNVAL)))
        ::_exit(1);
}

} // namespace

int main() {
    endWithTheProgram();
    // It holds the password in memory.
    safefile::keepOutOfCoreDumps();
    qInstallMessageHandler(&forwardLog);
    QByteArray payload;
    while (inetwire::readFrame(Channel, payload) && serve(payload)) {
    }
    for (const auto& [id, handle] : g_handles)
        inet::internetCloseHandle(handle);
    return 0;
}
