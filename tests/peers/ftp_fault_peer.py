#!/usr/bin/python3
"""FTP server for the faults a real one will not produce on demand.

Listens on 127.0.0.1:PORT (0: a port the system chooses) and prints
"LISTENING <port>" once it does.

Modes (several may be given, separated by commas):
  ok           a plain server (wrong passwords are refused at once)
  refuse-stor  the user may list but not store
  drop         closes both connections when the first data of a STOR arrive
  stall-data   stops reading the data connection after the first data
  stall-reply  takes the whole file but never sends the final reply
  short        keeps only the first MiB of a file and still answers 226
  idle-close   closes a control connection after one idle second (421)
  no-rename    refuses RNFR (502), as servers without renaming do
  no-overwrite refuses RNTO (553) and STOR (550) onto a name that exists
  no-rnto      refuses every RNTO (553)
  no-rename-in refuses RNTO from a name ending in ".netlark-upload" (553)
  drop-rnfr    closes the control connection on RNFR
  no-dele      refuses DELE (550)
  no-dotfiles  refuses STOR, DELE and RNTO of names that start with a dot
               (553), as pure-ftpd -x does
  quota        refuses every STOR after the first (552)
  greet-once   greets only the first connection; later ones hear nothing
  no-size      knows no SIZE (and FEAT does not list it)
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
  late-at-CMD  answers the command CMD two seconds late, after printing
               "LATE <command>"
  endless-greeting
               greets with continuation lines that never end
  long-refusal refuses at once with 100 KiB of continuation lines, then closes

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


# The first MiB of a file stays, whatever comes after it.
KEPT = 1 << 20


class ShortDTP(DTPHandler):
    def handle_read(self):
        super().handle_read()
        file = self.file_obj
        if file is not None and not file.closed and file.tell() > KEPT:
            file.truncate(KEPT)
            file.seek(KEPT)

    handle_read_event = handle_read


def dot_name(path):
    return os.path.basename(path).startswith(".")


class FaultHandler(FTPHandler):
    faults = set()
    stores = 0
    connections = 0

    def handle(self):
        FaultHandler.connections += 1
        if "greet-once" in self.faults and FaultHandler.connections > 1:
            return
        if "full" in self.faults:
            self.handle_max_cons()
        elif "endless-greeting" in self.faults:
            self.push_with_producer(EndlessLines(b"220-still greeting\r\n" * 4096))
        elif "long-refusal" in self.faults:
            self.push("421-too busy to serve you now\r\n" * 3200)
            self.respond("421 try again later")
            self.close_when_done()
        else:
            super().handle()

    # Known only with an AUTH fault.
    def ftp_AUTH(self, arg):
        if "auth-stall" in self.faults:
            self.respond("234 AUTH TLS successful.")
        # Nothing read or sent from here on: the client's handshake stalls.
        self.ioloop.unregister(self._fileno)

    def ftp_CWD(self, path):
        if "endless-cwd" in self.faults:
            # Continuation lines only: the final line of the reply never comes.
            self.push("250-still going\r\n" * (1 << 20))
        else:
            super().ftp_CWD(path)

    def ftp_STOR(self, file, mode="w"):
        for fault, encoding in (("refuse-utf8", "utf-8"), ("refuse-cp1252", "cp1252")):
            if fault in self.faults:
                # Bytes as they are: the handler's own push would encode in UTF-8.
                reply = "550 Keine Schreibrechte für lark.\r\n".encode(encoding)
                super(FTPHandler, self).push(reply)
                return
        if "no-dotfiles" in self.faults and dot_name(file):
            self.respond("553 Prohibited file name: %s" % os.path.basename(file))
            return
        if "no-overwrite" in self.faults and os.path.exists(file):
            self.respond("550 Overwrite permission denied.")
            return
        FaultHandler.stores += 1
        if "quota" in self.faults and FaultHandler.stores > 1:
            self.respond("552 Quota exceeded.")
            return
        super().ftp_STOR(file, mode)

    def ftp_DELE(self, path):
        if "no-dotfiles" in self.faults and dot_name(path):
            self.respond("553 Prohibited file name: %s" % os.path.basename(path))
        elif "no-dele" in self.faults:
            self.respond("550 Permission denied.")
        else:
            super().ftp_DELE(path)

    def ftp_RNFR(self, path):
        if "no-rename" in self.faults:
            self.respond("502 Command not implemented.")
        elif "drop-rnfr" in self.faults:
            self.close()
        else:
            super().ftp_RNFR(path)

    def ftp_RNTO(self, path):
        source = self._rnfr or ""
        if (
            "no-rnto" in self.faults
            or ("no-overwrite" in self.faults and os.path.exists(path))
            or ("no-rename-in" in self.faults and source.endswith(".netlark-upload"))
            or ("no-dotfiles" in self.faults and dot_name(path))
        ):
            self._rnfr = None
            self.respond("553 Rename refused.")
        else:
            super().ftp_RNTO(path)


class EndlessLines:
    """A producer of the same reply lines for as long as the client reads."""

    def __init__(self, lines):
        self.lines = lines

    def more(self):
        return self.lines


class StallReplyDTP(DTPHandler):
    def handle_close(self):
        self._resp = None
        self.close()
        announce_stall("STOR")


class SilentDTP(DTPHandler):
    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self.ioloop.unregister(self._fileno)


class StallAtHandler(FTPHandler):
    stalled_command = None
    late = False

    def pre_process_command(self, line, cmd, arg):
        if cmd == self.stalled_command and self.late:
            sys.stdout.write("LATE %s\n" % cmd)
            sys.stdout.flush()
            self.ioloop.call_later(2, super().pre_process_command, line, cmd, arg)
            return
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

    faults = set(args.mode.split(","))
    authorizer = DummyAuthorizer()
    perm = "elr" if "refuse-stor" in faults else "elradfmw"
    authorizer.add_user(args.user, args.password, args.home, perm=perm)

    if faults & {"tls-data-plain", "tls-data-stall"}:
        handler = TLS_FTPHandler
        handler.certfile = args.cert
        handler.keyfile = args.key
        handler.tls_control_required = True
        handler.tls_data_required = True
        handler.dtp_handler = DTPHandler if "tls-data-plain" in faults else SilentDTP
    elif args.mode.startswith(("stall-at-", "late-at-")):
        handler = StallAtHandler
        handler.late = args.mode.startswith("late-at-")
        handler.stalled_command = args.mode.split("-at-", 1)[1].upper()
    else:
        handler = FaultHandler
        handler.faults = faults
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0
    handler.banner = "fault peer ready"
    if "drop" in faults:
        handler.dtp_handler = DropDTP
    elif "stall-data" in faults:
        handler.dtp_handler = StallDataDTP
    elif "stall-reply" in faults:
        handler.dtp_handler = StallReplyDTP
    elif "short" in faults:
        handler.dtp_handler = ShortDTP
    if "idle-close" in faults:
        handler.timeout = 1
    if "no-size" in faults:
        handler.proto_cmds = {
            name: info for name, info in FTPHandler.proto_cmds.items() if name != "SIZE"
        }
    if faults & {"auth-stall", "auth-silent"}:
        handler.proto_cmds = dict(
            handler.proto_cmds,
            AUTH=dict(perm=None, auth=False, arg=True, help="Syntax: AUTH TLS"))

    server = FTPServer(("127.0.0.1", args.port), handler)
    sys.stdout.write("LISTENING %d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    # A fixed poll interval: with the default, idle timers may never fire.
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
