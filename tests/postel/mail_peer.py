# What another mail program sees and does, for the mail tests: Python's imaplib on the test's
# Dovecot (over TLS, trusting the test CA) and Python's email package reading a message.
# Each call prints one JSON document.
#
#   mail_peer.py imap PORT CA USER PASSWORD flags FOLDER            -> {"<Message-ID>": ["\\Seen", ...]}
#   mail_peer.py imap PORT CA USER PASSWORD store FOLDER MSGID +FLAGS|-FLAGS FLAG
#   mail_peer.py imap PORT CA USER PASSWORD append FOLDER FILE...
#   mail_peer.py imap PORT CA USER PASSWORD recreate FOLDER         -> {"before": n, "after": n} (UIDVALIDITY)
#   mail_peer.py imap PORT CA USER PASSWORD search FOLDER WORD      -> {"uids": [...]}
#   mail_peer.py imap PORT CA USER PASSWORD message FOLDER MSGID    -> {"raw": "..."} or {}
#   mail_peer.py imap PORT CA USER PASSWORD login                   -> {} (login and logout only)
#   mail_peer.py parse FILE [full]                                  -> headers and parts (full: with
#     each leaf's Content-ID, disposition and decoded text, and the tree of every part's type)
import base64
import email
import email.policy
import imaplib
import json
import re
import ssl
import sys


def imap(port, ca, user, password):
    ctx = ssl.create_default_context(cafile=ca)
    m = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=ctx)
    m.login(user, password)
    return m


def message_ids(m, folder):
    m.select('"%s"' % folder)
    typ, data = m.uid("FETCH", "1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
    out = {}
    for item in data:
        if not isinstance(item, tuple):
            continue
        meta, header = item
        flags = re.search(rb"FLAGS \(([^)]*)\)", meta)
        uid = re.search(rb"UID (\d+)", meta)
        mid = header.decode().split(":", 1)[1].strip() if b":" in header else ""
        out[mid] = {"uid": int(uid.group(1)), "flags": flags.group(1).decode().split() if flags else []}
    return out


def main():
    if sys.argv[1] == "parse":
        with open(sys.argv[2], "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        headers = {}
        for name in ("From", "To", "Cc", "Bcc", "Reply-To", "Subject", "In-Reply-To", "References", "Message-ID"):
            if msg[name] is not None:
                headers[name] = str(msg[name])
        full = len(sys.argv) > 3 and sys.argv[3] == "full"
        parts = []
        tree = []
        for part in msg.walk():
            tree.append(part.get_content_type())
            if part.is_multipart():
                continue
            leaf = {
                "type": part.get_content_type(),
                "name": part.get_filename() or "",
                "attachment": part.get_content_disposition() == "attachment",
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
            }
            if full:
                leaf["cid"] = str(part["Content-ID"] or "")
                leaf["disposition"] = part.get_content_disposition() or ""
                if part.get_content_maintype() == "text":
                    leaf["text"] = part.get_content()
            parts.append(leaf)
        out = {"headers": headers, "type": msg.get_content_type(), "parts": parts}
        if full:
            out["tree"] = tree
        print(json.dumps(out))
        return
    port, ca, user, password, op = sys.argv[2:7]
    args = sys.argv[7:]
    m = imap(port, ca, user, password)
    out = {}
    if op == "flags":
        out = {k: v["flags"] for k, v in message_ids(m, args[0]).items()}
    elif op == "store":
        folder, mid, how, flag = args
        uid = message_ids(m, folder)[mid]["uid"]
        m.uid("STORE", str(uid), how, "(%s)" % flag)
    elif op == "append":
        for path in args[1:]:
            with open(path, "rb") as f:
                m.append('"%s"' % args[0], None, None, f.read())
    elif op == "recreate":
        def validity():
            typ, data = m.status('"%s"' % args[0], "(UIDVALIDITY)")
            if typ != "OK":
                return 0
            return int(re.search(rb"UIDVALIDITY (\d+)", data[0]).group(1))
        out["before"] = validity()
        m.delete('"%s"' % args[0])
        m.create('"%s"' % args[0])
        out["after"] = validity()
    elif op == "search":
        m.select('"%s"' % args[0], readonly=True)
        typ, data = m.uid("SEARCH", "CHARSET", "UTF-8", "TEXT", args[1])
        out["uids"] = [int(u) for u in data[0].split()]
    elif op == "message":
        ids = message_ids(m, args[0])
        if args[1] in ids:
            typ, data = m.uid("FETCH", str(ids[args[1]]["uid"]), "(BODY.PEEK[])")
            out["raw"] = data[0][1].decode("utf-8", "replace")
    m.logout()
    print(json.dumps(out))


main()
