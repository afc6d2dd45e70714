#pragma once

// The codes an upload's outcome speaks in, also where no session layer is
// linked: the connection's security and the session layer's failures, those
// of the Windows Internet library the component was written for.

#include <QtGlobal>

// Plain FTP, TLS after AUTH TLS, TLS from the first byte, or SFTP over SSH.
enum TFTPSecurity : quint8 { fsNone, fsExplicitTls, fsImplicitTls, fsSsh };

// What a failed connect showed of the server's security: a plain greeting
// where TLS was to start at once, or a TLS server where a plain greeting was
// due.
enum TTlsMismatch : quint8 { tmNone, tmPlainServer, tmTlsServer };

namespace inet {

inline constexpr quint32 ErrorFileNotFound = 2;
inline constexpr quint32 ErrorTimeout = 12002;
inline constexpr quint32 ErrorExtendedError = 12003; // the server refused; see the reply text
inline constexpr quint32 ErrorInternalError = 12004;
inline constexpr quint32 ErrorNameNotResolved = 12007;
inline constexpr quint32 ErrorIncorrectUserName = 12013;
inline constexpr quint32 ErrorIncorrectPassword = 12014;
inline constexpr quint32 ErrorLoginFailure = 12015;
inline constexpr quint32 ErrorCannotConnect = 12029;
inline constexpr quint32 ErrorConnectionAborted = 12030;
inline constexpr quint32 ErrorTransferInProgress = 12110; // the handle is busy in an outer call
// TLS: the certificate's date, its name or its authority refused; the server
// refused AUTH TLS; the handshake failed otherwise.
inline constexpr quint32 ErrorCertificateDate = 12037;
inline constexpr quint32 ErrorCertificateName = 12038;
inline constexpr quint32 ErrorCertificateAuthority = 12045;
inline constexpr quint32 ErrorTlsRefused = 12157;
inline constexpr quint32 ErrorTlsFailed = 12175;
// SSH: the host key check refused the server's key.
inline constexpr quint32 ErrorHostKeyRefused = 12176;
// SSH, which has no reply text: the key exchange found nothing in common with
// the server (or the session failed before it); the server answered "no such
// file or folder" or "permission denied". A refused login is
// ErrorLoginFailure without a reply.
inline constexpr quint32 ErrorKeyExchangeFailed = 12177;
inline constexpr quint32 ErrorItemNotFound = 12009;
inline constexpr quint32 ErrorAccessDenied = 5;
// FTP over TLS: the handshake of a data connection failed; it did not end
// within the TLS time-out.
inline constexpr quint32 ErrorDataTlsFailed = 12178;
inline constexpr quint32 ErrorDataTimeout = 12179;

} // namespace inet
