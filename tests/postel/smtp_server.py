# aiosmtpd on a loopback port with implicit TLS (or STARTTLS, required before AUTH and MAIL, with
# --starttls) and AUTH, for the mail tests.
# Arguments: port cert key folder user password mechanisms... [--starttls]
# Each message received is written to folder/msg-N.eml, the mechanism of each login appended to
# folder/auth.txt; folder/ready appears once the server accepts connections.
import asyncio
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, cert, key, folder, user, password = sys.argv[1:7]
starttls = "--starttls" in sys.argv[7:]
offered = set(m.upper() for m in sys.argv[7:] if m != "--starttls")
known = {"PLAIN", "LOGIN"}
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
