#pragma once

#include "core/platform/HostPort.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

class NameLookup;
class QHostAddress;
class TClientSocket;
enum class TErrorEvent : int;

// The address source field: "https://host[:port]/path", "http://host[:port]/path",
// or without a scheme "host[:port]/path" over plain HTTP.
struct AddressSource {
    bool secure = false;
    QString host; // with its port, if any
    QString path;
};

// None when the text names no host of at least two characters.
std::optional<AddressSource> splitSource(const QString& text);

// One query of the current address over its own connection: in router mode
// the page of an address source, fetched by HTTP/1.0 (redirects followed),
// bounded in time and size and scanned for the address; in direct mode the
// connection to the FTP server, whose local end is the address.
//
// It says what it does in status texts (progress) and ends with found or
// failed; the owner turns them into status lines and the next step.
//
// Nothing of it waits on the event loop's thread: the host name is looked up,
// and the TLS trust of an https source read, on threads of their own; close
// (or destroying the query) gives both up without waiting for them.
class AddressQuery : public QObject {
    Q_OBJECT
public:
    explicit AddressQuery(QObject* parent = nullptr);
    ~AddressQuery() override;

    // Router mode: the page of the source, the IPv6 address with ipv6; caFile
    // as TlsTrust takes it. The request goes out with sendRequest once
    // connected has come.
    void queryPage(const AddressSource& source, bool ipv6, const QString& caFile);
    // Direct mode: the connection to target; the address counts at the
    // connect with atConnect (a server that says nothing first), else with the
    // server's greeting.
    void queryLocalEnd(const HostPort& target, bool atConnect);
    void sendRequest();
    // Ends the query; harmless when none runs. The disconnect is reported
    // when the connection was up.
    void close();

    bool router() const { return m_router; }
    // The connection is open.
    bool active() const;
    // The reply as read so far, and once evaluated the page that was scanned.
    const QString& reply() const { return m_reply; }
    // Bounds of one connection, from opening to the complete page.
    void setWaitTimeout(int ms);

signals:
    // The connection is being opened.
    void opening();
    // A step of the query, as a status line's text with its mark.
    void progress(const QString& text);
    // Router mode: the request can go out.
    void connected();
    // The connection could not even be opened (no host, a name that does not
    // resolve): text without its mark, and what happened.
    void openFailed(const QString& text, const QString& detail);
    // The connection was closed, by either side.
    void disconnected();
    // The address; in router mode empty when the page holds none, detail then
    // saying so. In direct mode the connection is still open.
    void found(const QString& address, const QString& detail);
    // The query failed after opening: text without its mark, and what the
    // peer did. The connection is closed.
    void failed(const QString& text, const QString& detail);
    // Data arrived and was dealt with.
    void readHandled();

private:
    struct Owner;
    void open();
    // Once the address and, for TLS, the configuration are there.
    void openWhenReady();
    void socketConnect();
    void socketRead();
    void socketDisconnect();
    void socketError(TErrorEvent event, int& errorCode);
    void localAddressFound();
    void fail(const QString& text, const QString& detail);

    TClientSocket* m_socket = nullptr;
    bool m_router = false;
    bool m_ipv6 = false;
    // Direct mode: the address counts at connect, without waiting for a greeting.
    bool m_atConnect = false;
    QString m_reply;
    // The request target and how many redirects led to it.
    QString m_path;
    int m_redirects = 0;
    quint64 m_generation = 0;
    std::unique_ptr<NameLookup> m_lookup;
    std::optional<QHostAddress> m_address; // of the host under lookup, once known
    bool m_tlsPending = false;
    // What the thread reading the TLS trust reaches the query through.
    std::shared_ptr<Owner> m_owner;
};
