# A stand-in OAuth2 provider on a loopback port for the mail tests: what a hosted provider's
# sign-in does, with one user and one client, and the token check its mail servers call.
# Arguments: port folder user client_id
#
#   GET  /.well-known/openid-configuration   the discovery document
#   GET  /authorize?...                      a signed-in user's consent: 302 to redirect_uri with
#                                            code and state (or error=access_denied after /control?deny=1)
#   POST /token                              authorization_code (PKCE S256 checked) and refresh_token
#   POST /introspect                         token=... -> {"active": bool, "username": user}
#                                            (Dovecot's oauth2 passdb, the SMTP server's XOAUTH2)
#   GET  /control?expires_in=N|expire=1|revoke=1|deny=1|rotate=0|1   what the next steps meet
#   GET  /stats                              counts of what was asked (JSON)
#
# folder/ready appears once it listens; folder/provider.log has one line per request, without
# any code or token.
import base64
import hashlib
import http.server
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse

port, folder, user, client_id = sys.argv[1:5]
base = "http://127.0.0.1:%s" % port
lock = threading.Lock()
codes = {}     # code -> {challenge, redirect_uri}
access = {}    # token -> expiry (epoch seconds)
refresh = set()
settings = {"expires_in": 3600, "deny": False, "rotate": True}
stats = {"authorize": 0, "code_grants": 0, "refresh_grants": 0, "refused_grants": 0, "bad_verifier": 0,
         "introspect_active": 0, "introspect_inactive": 0}


def log(line):
    with open(os.path.join(folder, "provider.log"), "a") as f:
        f.write(line + "\n")


def new_tokens():
    a = secrets.token_urlsafe(24)
    r = secrets.token_urlsafe(24)
    access[a] = time.time() + settings["expires_in"]
    refresh.add(r)
    return a, r


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, headers=()):
        data = json.dumps(body).encode() if not isinstance(body, bytes) else body
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        n = int(self.headers.get("Content-Length") or 0)
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.rfile.read(n).decode()).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        log("GET " + url.path)
        if url.path == "/.well-known/openid-configuration":
            return self.reply(200, {"issuer": base, "authorization_endpoint": base + "/authorize",
                                    "token_endpoint": base + "/token",
                                    "code_challenge_methods_supported": ["S256"]})
        if url.path == "/authorize":
            with lock:
                stats["authorize"] += 1
                ok = (q.get("client_id") == client_id and q.get("response_type") == "code"
                      and q.get("code_challenge_method") == "S256" and q.get("code_challenge")
                      and q.get("redirect_uri", "").startswith("http://127.0.0.1:") and q.get("state"))
                if not ok:
                    return self.reply(400, {"error": "invalid_request"})
                target = q["redirect_uri"]
                if settings["deny"]:
                    params = {"error": "access_denied", "state": q["state"]}
                else:
                    code = secrets.token_urlsafe(16)
                    codes[code] = {"challenge": q["code_challenge"], "redirect_uri": target}
                    params = {"code": code, "state": q["state"]}
            return self.reply(302, b"", [("Location", target + "?" + urllib.parse.urlencode(params))])
        if url.path == "/control":
            with lock:
                if "expires_in" in q:
                    settings["expires_in"] = int(q["expires_in"])
                if q.get("expire") == "1":
                    for t in access:
                        access[t] = 0
                if q.get("revoke") == "1":
                    access.clear()
                    refresh.clear()
                if "deny" in q:
                    settings["deny"] = q["deny"] == "1"
                if "rotate" in q:
                    settings["rotate"] = q["rotate"] == "1"
            return self.reply(200, {})
        if url.path == "/stats":
            with lock:
                return self.reply(200, stats)
        return self.reply(404, {"error": "not_found"})

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        f = self.form()
        log("POST " + url.path + " " + f.get("grant_type", ""))
        if url.path == "/token":
            with lock:
                if f.get("client_id") != client_id:
                    stats["refused_grants"] += 1
                    return self.reply(401, {"error": "invalid_client"})
                if f.get("grant_type") == "authorization_code":
                    c = codes.pop(f.get("code", ""), None)
                    verifier = f.get("code_verifier", "")
                    digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                    if c is None or c["redirect_uri"] != f.get("redirect_uri"):
                        stats["refused_grants"] += 1
                        return self.reply(400, {"error": "invalid_grant"})
                    if digest != c["challenge"]:
                        stats["bad_verifier"] += 1
                        return self.reply(400, {"error": "invalid_grant"})
                    stats["code_grants"] += 1
                elif f.get("grant_type") == "refresh_token":
                    r = f.get("refresh_token", "")
                    if r not in refresh:
                        stats["refused_grants"] += 1
                        return self.reply(400, {"error": "invalid_grant", "error_description": "expired or revoked"})
                    stats["refresh_grants"] += 1
                    if settings["rotate"]:
                        refresh.discard(r)
                    else:
                        a = secrets.token_urlsafe(24)
                        access[a] = time.time() + settings["expires_in"]
                        return self.reply(200, {"access_token": a, "token_type": "Bearer",
                                                "expires_in": settings["expires_in"]})
                else:
                    return self.reply(400, {"error": "unsupported_grant_type"})
                a, r = new_tokens()
                return self.reply(200, {"access_token": a, "refresh_token": r, "token_type": "Bearer",
                                        "expires_in": settings["expires_in"]})
        if url.path == "/introspect":
            with lock:
                t = f.get("token", "")
                active = t in access and access[t] > time.time()
                stats["introspect_active" if active else "introspect_inactive"] += 1
            return self.reply(200, {"active": active, "username": user} if active else {"active": False})
        return self.reply(404, {"error": "not_found"})


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
open(os.path.join(folder, "ready"), "w").close()
server.serve_forever()
