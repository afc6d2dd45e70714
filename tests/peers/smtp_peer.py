"""SMTP server for the mail tests (aiosmtpd).

Stores every accepted message in the store folder as NNN.eml (the data as
received, after SMTP transparency) and NNN.json (EHLO/HELO name, MAIL FROM,
accepted RCPT TO, authenticated user). Accepts AUTH LOGIN over plain TCP for
one user, with the prompts the common servers send. Recipients named with
--refuse get 550 as recipients and 553 as senders. Listens on 127.0.0.1:PORT
(0: a port the system chooses), prints "LISTENING <port>" once it does, and
runs until terminated.
"""
import argparse
import asyncio
import json
import os
import signal
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class CommonPromptsSMTP(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class Store:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = {r.lower() for r in refused}
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.lower() in self.refused:
            return "553 5.7.1 sender refused"
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        # One event loop serves every connection: no lock needed.
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        auth = session.auth_data.login.decode("latin-1") if session.authenticated else None
        meta = {
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth": auth,
        }
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        # The test polls for the .json file: both are complete once it exists.
        os.rename(base + ".eml.tmp", base + ".eml")
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK queued"


class OneUser:
    def __init__(self, user, password):
        self.user = user.encode("latin-1")
        self.password = password.encode("latin-1")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == self.user and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


async def serve(port, handler, kwargs):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: CommonPromptsSMTP(handler, **kwargs),
                                      host="127.0.0.1", port=port)
    # One write, so that nothing else gets in between.
    sys.stdout.write("LISTENING %d\n" % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--store", required=True)
    parser.add_argument("--user", default="mailuser")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--no-auth", action="store_true", help="do not offer AUTH")
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()

    kwargs = {"decode_data": False, "enable_SMTPUTF8": True}
    if not args.no_auth:
        kwargs.update(authenticator=OneUser(args.user, args.password), auth_require_tls=False)
    asyncio.run(serve(args.port, Store(args.store, args.refuse), kwargs))


if __name__ == "__main__":
    main()
