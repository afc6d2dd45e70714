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
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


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
        super().handle()

    def ftp_CWD(self, path):
        if "endless-cwd" in self.faults:
            # Continuation lines only: the final line of the reply never comes.
            self.push("250-still going\r\n" * (1 << 20))
        else:
            super().ftp_CWD(path)

    def ftp_STOR(self, file, mode="w"):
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


class StallReplyDTP(DTPHandler):
    def handle_close(self):
        self._resp = None
        self.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--mode", default="ok")
    args = parser.parse_args()

    faults = set(args.mode.split(","))
    authorizer = DummyAuthorizer()
    perm = "elr" if "refuse-stor" in faults else "elradfmw"
    authorizer.add_user(args.user, args.password, args.home, perm=perm)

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

    server = FTPServer(("127.0.0.1", args.port), handler)
    sys.stdout.write("LISTENING %d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    # A fixed poll interval: with the default, idle timers may never fire.
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
