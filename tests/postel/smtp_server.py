# aiosmtpd on a loopback port with implicit TLS (or STARTTLS, required before AUTH and MAIL, with
# --starttls) and AUTH, for the mail tests.
# Arguments: port cert key folder user password mechanisms... [--starttls] [--introspect URL]
# XOAUTH2 (among the mechanisms) checks the bearer token at the OAuth2 provider's introspection
# address, as a hosted provider's server does.
# Each message received is written to folder/msg-N.eml, the mechanism of each login appended to
# folder/auth.txt; folder/ready appears once the server accepts connections.
import asyncio
import base64
import json
import os
import ssl
import sys
import time
import urllib.parse
import urllib.request

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, cert, key, folder, user, password = sys.argv[1:7]
rest = sys.argv[7:]
introspect = None
if "--introspect" in rest:
    i = rest.index("--introspect")
    introspect = rest[i + 1]
    del rest[i:i + 2]
starttls = "--starttls" in rest
offered = set(m.upper() for m in rest if m != "--starttls")
known = {"PLAIN", "LOGIN", "XOAUTH2"}
count = 0


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        with open(os.path.join(folder, "msg-%03d.eml" % count), "wb") as f:
            f.write(envelope.original_content)
        with open(os.path.join(folder, "rcpt-%03d.txt" % count), "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos))
        return "250 OK"

    async def auth_XOAUTH2(self, server, args):
        with open(os.path.join(folder, "auth.txt"), "a") as f:
            f.write("XOAUTH2\n")
        if len(args) > 1:
            blob = args[1].encode()
        else:
            blob = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=False)
        try:
            fields = dict(p.split("=", 1) for p in base64.b64decode(blob).decode().split("\x01") if "=" in p)
        except Exception:
            return AuthResult(success=False, handled=False)
        token = fields.get("auth", "")[len("Bearer "):] if fields.get("auth", "").startswith("Bearer ") else ""
        ok = False
        if introspect and token and fields.get("user") == user:
            data = urllib.parse.urlencode({"token": token}).encode()
            with urllib.request.urlopen(introspect, data=data, timeout=10) as r:
                answer = json.loads(r.read())
            ok = answer.get("active") is True and answer.get("username") == user
        return AuthResult(success=ok, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    with open(os.path.join(folder, "auth.txt"), "a") as f:
        f.write(mechanism + "\n")
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    # handled=False: aiosmtpd answers itself (235, or 535 for a refusal); with the default it
    # would wait for this function to have answered, and a refused login would get no reply.
    return AuthResult(success=ok, handled=False)


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if starttls:
    controller = Controller(
        Handler(), hostname="127.0.0.1", port=int(port), tls_context=ctx, require_starttls=True,
        authenticator=authenticator, auth_require_tls=True, auth_exclude_mechanism=sorted(known - offered),
        ready_timeout=10)
else:
    controller = Controller(
        Handler(), hostname="127.0.0.1", port=int(port), ssl_context=ctx, authenticator=authenticator,
        auth_require_tls=False, auth_exclude_mechanism=sorted(known - offered), ready_timeout=10)
controller.start()
open(os.path.join(folder, "ready"), "w").close()
while True:
    time.sleep(3600)
