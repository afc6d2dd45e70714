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
  endless-greeting
               greets with continuation lines that never end
  long-refusal refuses at once with 100 KiB of continuation lines, then closes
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


class EndlessLines:
    """A producer of the same reply lines for as long as the client reads."""

    def __init__(self, lines):
        self.lines = lines

    def more(self):
        return self.lines


class EndlessGreetingHandler(FTPHandler):
    def handle(self):
        self.push_with_producer(EndlessLines(b"220-still greeting\r\n" * 4096))


class LongRefusalHandler(FTPHandler):
    def handle(self):
        self.push("421-too busy to serve you now\r\n" * 3200)
        self.respond("421 try again later")
        self.close_when_done()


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

    authorizer = DummyAuthorizer()
    perm = "elr" if args.mode == "refuse-stor" else "elradfmw"
    authorizer.add_user(args.user, args.password, args.home, perm=perm)

    handler = {
        "no-rename": NoRenameHandler,
        "no-overwrite": NoOverwriteHandler,
        "endless-cwd": EndlessCwdHandler,
        "endless-greeting": EndlessGreetingHandler,
        "long-refusal": LongRefusalHandler,
    }.get(args.mode, FTPHandler)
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
