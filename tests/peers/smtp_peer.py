"""SMTP server for the mail tests (aiosmtpd).

Stores every accepted message in the store folder as NNN.eml (the data as
received, after SMTP transparency) and NNN.json (EHLO/HELO name, MAIL FROM,
accepted RCPT TO, authenticated user, whether the session was encrypted).
Every AUTH command is appended to auth.log in the store folder as
"MECHANISM tls" or "MECHANISM plain", before it is answered, so a test can
tell that no password reached the server.

Accepts AUTH LOGIN and AUTH PLAIN for one user, with the prompts the common
servers send (--stock-prompts: aiosmtpd's own), and offers CRAM-MD5 when
asked; --mechanism limits the offer. --no-8bitmime leaves 8BITMIME out of the
EHLO reply. The JSON also holds the MAIL FROM parameters. Security:
  none      plain TCP, AUTH offered without TLS (the default)
  starttls  STARTTLS offered, and required before AUTH and MAIL
  tls       TLS from the first byte (port 465 style)
Recipients named with --refuse get 550 as recipients and 553 as senders.
Listens on 127.0.0.1:PORT (0: a port the system chooses), prints
"LISTENING <port>" once it does, and runs until terminated.
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

MECHANISMS = ("LOGIN", "PLAIN", "CRAM-MD5")


def encrypted(server):
    # After STARTTLS and with implicit TLS alike; aiosmtpd's session.ssl is
    # set only after STARTTLS.
    return server.transport is not None and \
        server.transport.get_extra_info("ssl_object") is not None


class PeerSMTP(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def __init__(self, handler, auth_log, stock_prompts, no_8bitmime, **kwargs):
        super().__init__(handler, **kwargs)
        self.auth_log = auth_log
        self.no_8bitmime = no_8bitmime
        if stock_prompts:
            self.AuthLoginUsernameChallenge = SMTP.AuthLoginUsernameChallenge
            self.AuthLoginPasswordChallenge = SMTP.AuthLoginPasswordChallenge

    async def push(self, status):
        if self.no_8bitmime and status.upper() == "250-8BITMIME":
            return
        await super().push(status)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.netlark@peer>" % os.getpid()
        response = await self.challenge_auth(challenge)
        if not isinstance(response, bytes) or b" " not in response:
            return AuthResult(success=False)
        login, digest = response.rsplit(b" ", 1)
        authenticator = self._authenticator
        expected = hmac.new(authenticator.password, challenge.encode(), hashlib.md5).hexdigest()
        ok = login == authenticator.user and digest.decode("latin-1") == expected
        return AuthResult(success=ok, auth_data=LoginPassword(login, b""))

    async def smtp_AUTH(self, arg):
        with open(self.auth_log, "a") as f:
            mechanism = arg.split()[0].upper() if arg else ""
            f.write("%s %s\n" % (mechanism, "tls" if encrypted(self) else "plain"))
        return await super().smtp_AUTH(arg)


class Store:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = {r.lower() for r in refused}
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.lower() in self.refused:
            return "553 5.7.1 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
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
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "auth": auth,
            "tls": encrypted(server),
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
        ok = (mechanism in MECHANISMS and isinstance(auth_data, LoginPassword)
              and auth_data.login == self.user and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


async def serve(port, factory, server_ssl):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host="127.0.0.1", port=port, ssl=server_ssl)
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
    parser.add_argument("--mechanism", action="append", choices=MECHANISMS,
                        help="offer only these AUTH mechanisms (repeatable)")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--stock-prompts", action="store_true",
                        help="aiosmtpd's own AUTH LOGIN prompts")
    parser.add_argument("--no-8bitmime", action="store_true", help="do not offer 8BITMIME")
    parser.add_argument("--security", choices=("none", "starttls", "tls"), default="none")
    parser.add_argument("--cert", help="PEM certificate for starttls and tls")
    parser.add_argument("--key", help="PEM key for starttls and tls")
    args = parser.parse_args()

    context = None
    if args.security != "none":
        if not args.cert or not args.key:
            parser.error("--security %s needs --cert and --key" % args.security)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    kwargs = {"decode_data": False, "enable_SMTPUTF8": True}
    if args.security == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    if not args.no_auth:
        kwargs["authenticator"] = OneUser(args.user, args.password)
        offered = args.mechanism or ["LOGIN", "PLAIN"]
        kwargs["auth_exclude_mechanism"] = [m for m in MECHANISMS if m not in offered]
        if args.security == "starttls":
            kwargs.update(auth_require_tls=True, auth_required=True)
        else:
            # Plain TCP, or implicit TLS, which aiosmtpd does not count as TLS.
            kwargs["auth_require_tls"] = False

    store = Store(args.store, args.refuse)
    auth_log = os.path.join(args.store, "auth.log")
    asyncio.run(serve(args.port,
                      lambda: PeerSMTP(store, auth_log, args.stock_prompts, args.no_8bitmime,
                                       **kwargs),
                      context if args.security == "tls" else None))


if __name__ == "__main__":
    main()
