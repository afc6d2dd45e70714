// The main form's address operations.
#include "UnitLark.h"

// Reports no local address and leaves the caller's string untouched; the query steps and socket
// handlers do nothing, so SocketError passes its error code back unchanged.
bool TFrmLark::CheckLocalAddresses(QString&) { return false; }
void TFrmLark::StartAddressQuery() {}
void TFrmLark::CreateQuerySocket() {}
void TFrmLark::SendAddressRequest() {}
void TFrmLark::SocketConnect(TClientSocket*) {}
void TFrmLark::SocketRead(TClientSocket*) {}
void TFrmLark::SocketDisconnect(TClientSocket*) {}
void TFrmLark::SocketError(TClientSocket*, TErrorEvent, int&) {}
void TFrmLark::CloseQuerySocket() {}
