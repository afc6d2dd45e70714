#!/usr/bin/python3
"""FTP server for the faults a real one will not produce on demand.

Listens on 127.0.0.1:PORT (0: a port the system chooses) and prints
"LISTENING <port>" once it does.

Modes:
  ok           a plain server (wrong passwords are refused at once)
  refuse-stor  the user may list but not store
  drop         closes both connections when the first data of a STOR arrive
  stall-data   stops reading the data connection after the first data
  stall-reply  takes the whole file but never sends the final reply
  idle-close   closes a control connection after one idle second (421)
  no-rename    refuses RNFR (502), as servers without renaming do
  no-overwrite refuses RNTO onto a name that exists (553)
  endless-cwd  answers CWD with reply lines that never end
  auth-stall   answers AUTH TLS with 234, then neither handshakes nor replies
  auth-silent  never answers AUTH TLS
  full         greets with 421, as a server with too many users does
  refuse-utf8  refuses STOR with a reply in UTF-8
  refuse-cp1252 the same reply in Windows-1252
  tls-data-plain  TLS required (--cert, --key), but data connections speak
               plain FTP: the client's handshake there fails
  tls-data-stall  TLS required, but data connections never answer the handshake
  stall-at-CMD never answers the command CMD (for example stall-at-RNTO)

The stall modes print "STALLED <command>" once the stall begins.
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def announce_stall(command):
    sys.stdout.write("STALLED %s\n" % command)
    sys.stdout.flush()


class DropDTP(DTPHandler):
    def handle_read(self):
        super().handle_read()
        if self.tot_bytes_received > 0:
            self.cmd_channel.close()

    handle_read_event = handle_read


class StallDataDTP(DTPHandler):
    timeout = 0

    def handle_read(self):
        super().handle_read()
        if self.tot_bytes_received > 0 and not getattr(self, "stalled", False):
            self.stalled = True
            self.ioloop.unregister(self._fileno)
            announce_stall("STOR")

    handle_read_event = handle_read


class NoRenameHandler(FTPHandler):
    def ftp_RNFR(self, path):
        self.respond("502 Command not implemented.")


class NoOverwriteHandler(FTPHandler):
    def ftp_RNTO(self, path):
        if os.path.exists(path):
            self.respond("553 File exists.")
        else:
            super().ftp_RNTO(path)


class EndlessCwdHandler(FTPHandler):
    def ftp_CWD(self, path):
        # Continuation lines only: the final line of the reply never comes.
        self.push("250-still going\r\n" * (1 << 20))


class AuthStallHandler(FTPHandler):
    proto_cmds = dict(FTPHandler.proto_cmds,
                      AUTH=dict(perm=None, auth=False, arg=True, help="Syntax: AUTH TLS"))
    answer = True

    def ftp_AUTH(self, arg):
        if self.answer:
            self.respond("234 AUTH TLS successful.")
        # Nothing read or sent from here on: the client's handshake stalls.
        self.ioloop.unregister(self._fileno)


class AuthSilentHandler(AuthStallHandler):
    answer = False


class FullHandler(FTPHandler):
    def handle(self):
        self.handle_max_cons()


class RefuseStorHandler(FTPHandler):
    reply_encoding = "utf-8"

    def ftp_STOR(self, file, mode="w"):
        # Bytes as they are: the handler's own push would encode in UTF-8.
        reply = "550 Keine Schreibrechte für lark.\r\n".encode(self.reply_encoding)
        super(FTPHandler, self).push(reply)


class RefuseStorCp1252Handler(RefuseStorHandler):
    reply_encoding = "cp1252"


class SilentDTP(DTPHandler):
    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self.ioloop.unregister(self._fileno)


class StallReplyDTP(DTPHandler):
    def handle_close(self):
        self._resp = None
        self.close()
        announce_stall("STOR")


class StallAtHandler(FTPHandler):
    stalled_command = None

    def pre_process_command(self, line, cmd, arg):
        if cmd == self.stalled_command:
            announce_stall(cmd)
            return
        super().pre_process_command(line, cmd, arg)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    perm = "elr" if args.mode == "refuse-stor" else "elradfmw"
    authorizer.add_user(args.user, args.password, args.home, perm=perm)

    handler = {
        "no-rename": NoRenameHandler,
        "no-overwrite": NoOverwriteHandler,
        "endless-cwd": EndlessCwdHandler,
        "auth-stall": AuthStallHandler,
        "auth-silent": AuthSilentHandler,
        "full": FullHandler,
        "refuse-utf8": RefuseStorHandler,
        "refuse-cp1252": RefuseStorCp1252Handler,
        "tls-data-plain": TLS_FTPHandler,
        "tls-data-stall": TLS_FTPHandler,
    }.get(args.mode, FTPHandler)
    if handler is TLS_FTPHandler:
        handler.certfile = args.cert
        handler.keyfile = args.key
        handler.tls_control_required = True
        handler.tls_data_required = True
        handler.dtp_handler = DTPHandler if args.mode == "tls-data-plain" else SilentDTP
    elif args.mode.startswith("stall-at-"):
        handler = StallAtHandler
        handler.stalled_command = args.mode[len("stall-at-"):].upper()
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0
    handler.banner = "fault peer ready"
    if args.mode == "drop":
        handler.dtp_handler = DropDTP
    elif args.mode == "stall-data":
        handler.dtp_handler = StallDataDTP
    elif args.mode == "stall-reply":
        handler.dtp_handler = StallReplyDTP
    elif args.mode == "idle-close":
        handler.timeout = 1

    server = FTPServer(("127.0.0.1", args.port), handler)
    sys.stdout.write("LISTENING %d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    # A fixed poll interval: with the default, idle timers may never fire.
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
