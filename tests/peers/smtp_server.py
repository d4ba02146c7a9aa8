#!/usr/bin/python3
"""SMTP test peer: aiosmtpd on 127.0.0.1 delivering into a maildir.

Prints "ready" once it accepts connections and runs until SIGTERM.
--user/--password make AUTH required; --refuse names recipients answered 550
(450, a refusal for now, for those whose name begins with "busy");
--data-reply is the reply to the end of a message (delivered all the same).
"""
import argparse
import signal

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--maildir", required=True)
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--refuse", action="append", default=[])
parser.add_argument("--data-reply")
args = parser.parse_args()


class Handler(Mailbox):
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in args.refuse:
            return "450 mailbox busy" if address.startswith("busy") else "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        reply = await super().handle_DATA(server, session, envelope)
        return args.data_reply or reply


def authenticate(server, session, envelope, mechanism, data):
    ok = (isinstance(data, LoginPassword)
          and data.login.decode() == args.user
          and data.password.decode() == args.password)
    return AuthResult(success=ok, handled=False)


options = {}
if args.user:
    options = dict(authenticator=authenticate, auth_require_tls=False, auth_required=True)
controller = Controller(Handler(args.maildir), hostname="127.0.0.1", port=args.port, **options)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
controller.start()
print("ready", flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
