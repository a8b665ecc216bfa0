# What other mail programs make of our .mbox and .eml files, for the mail tests: Python's mailbox
# and email packages (policy.default) read them, and write the messages we read. Each call prints
# one JSON document.
#
#   mbox_peer.py make DIR N                         -> writes N varied messages as DIR/0001.eml, ...
#   mbox_peer.py mbox FILE                          -> [summary of each message of the .mbox file, in order]
#                                                      (a quoted ">From " line given back one ">" as
#                                                      mboxrd readers do; mailbox leaves the quoting)
#   mbox_peer.py eml FILE                           -> summary of the message of a .eml file
#   mbox_peer.py imap PORT CA USER PASSWORD FOLDER  -> [summary of each message of the folder, by UID]
#   mbox_peer.py write FILE DIR                     -> the .eml files of DIR written as an .mbox by mailbox.mbox
#
# A summary: the headers that say who, what and when, and each leaf part's type, file name and
# SHA-256 of its decoded bytes (texts compared by their content, line ends aside).
import email
import email.policy
import email.message
import email.utils
import hashlib
import imaplib
import json
import mailbox
import os
import re
import ssl
import sys

HEADERS = ("From", "To", "Cc", "Subject", "Date", "Message-ID", "In-Reply-To", "References")


def summary(msg):
    headers = {name: str(msg[name]) for name in HEADERS if msg[name] is not None}
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            payload = payload.replace(b"\r\n", b"\n")
        parts.append({
            "type": part.get_content_type(),
            "name": part.get_filename() or "",
            "sha256": hashlib.sha256(payload).hexdigest(),
        })
    return {"headers": headers, "parts": parts}


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def make(folder, n):
    os.makedirs(folder, exist_ok=True)
    for i in range(1, n + 1):
        m = email.message.EmailMessage()
        m["From"] = "Élodie Martin <elodie@example.org>" if i % 3 == 0 else "bob@example.org"
        m["To"] = "postel@example.org"
        m["Subject"] = "Message %d — été %s" % (i, "ü" * (i % 4))
        m["Date"] = email.utils.formatdate(1_700_000_000 + i * 60)
        m["Message-ID"] = "<mbox-%d@example.org>" % i
        body = "Bonjour,\n\nFrom the start of a line, %d.\n>From quoted already\nFin.\n" % i
        m.set_content(body)
        if i % 5 == 0:
            m.add_alternative("<p>Bonjour <b>%d</b></p>" % i, subtype="html")
        if i % 4 == 0:
            m.add_attachment(b"%PDF-1.4\n" + bytes(range(256)) * (i % 7 + 1), maintype="application",
                             subtype="pdf", filename="facture-%d.pdf" % i)
        with open(os.path.join(folder, "%04d.eml" % i), "wb") as f:
            f.write(m.as_bytes(policy=email.policy.SMTP))
    print(json.dumps({"count": n}))


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif cmd == "mbox":
        unquote = lambda data: re.sub(rb"(?m)^>(>*From )", rb"\1", data)
        box = mailbox.mbox(sys.argv[2], factory=lambda f: parse(unquote(f.read())), create=False)
        print(json.dumps([summary(m) for m in box], ensure_ascii=False))
    elif cmd == "eml":
        with open(sys.argv[2], "rb") as f:
            print(json.dumps(summary(parse(f.read())), ensure_ascii=False))
    elif cmd == "write":
        box = mailbox.mbox(sys.argv[2], create=True)
        for name in sorted(os.listdir(sys.argv[3])):
            with open(os.path.join(sys.argv[3], name), "rb") as f:
                box.add(mailbox.mboxMessage(f.read()))
        box.flush()
        box.close()
        print(json.dumps({"count": len(os.listdir(sys.argv[3]))}))
    elif cmd == "imap":
        port, ca, user, password, folder = sys.argv[2:7]
        m = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=ssl.create_default_context(cafile=ca))
        m.login(user, password)
        m.select('"%s"' % folder, readonly=True)
        typ, data = m.uid("FETCH", "1:*", "(UID BODY.PEEK[])")
        out = []
        for item in data:
            if isinstance(item, tuple):
                uid = int(re.search(rb"UID (\d+)", item[0]).group(1))
                out.append((uid, summary(parse(item[1])), item[1]))
        out.sort(key=lambda x: x[0])
        if len(sys.argv) > 7:
            # The raw bytes of one message, by its Message-ID.
            for _, s, raw in out:
                if s["headers"].get("Message-ID") == sys.argv[7]:
                    print(json.dumps({"raw": raw.decode("latin-1")}))
                    return
            print(json.dumps({}))
            return
        print(json.dumps([s for _, s, _ in out], ensure_ascii=False))
        m.logout()


if __name__ == "__main__":
    main()
