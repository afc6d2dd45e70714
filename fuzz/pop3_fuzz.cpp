// The POP3 check against a server whose replies are the input: greeting,
// USER, PASS, STAT, LIST, UIDL and one TOP per listed message.
#include "MailPeer.h"
#include "core/mail/POP3Object.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeFuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzMailPeer peer(data, size);
    TPOP3Object pop3;
    pop3.Server = QStringLiteral("mail.example.org");
    pop3.User = QStringLiteral("lark");
    pop3.Password = QStringLiteral("geheim");
    pop3.Socket = peer.connection();
    int code = mcNoNetwork;
    pop3.RunDialogue(code);
    pop3.Socket.reset();
    // Whatever the server counts, only what its lists hold is read, and at
    // most a thousand messages: the details stay in step with each other.
    const qsizetype listed = pop3.MsgUID.size();
    if (listed != pop3.MsgSize.size() || listed > 1000 || pop3.MsgFrom.size() > listed ||
        pop3.MsgFrom.size() != pop3.MsgSubject.size() ||
        pop3.MsgFrom.size() != pop3.MsgDate.size() || (listed > 0 && !pop3.LoggedIn))
        std::abort();
    return 0;
}
