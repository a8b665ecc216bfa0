# Python's imaplib timed in its own process, for the mail benchmarks: one command a line on stdin,
# the seconds it took on stdout (the interpreter's start is never counted).
#   login              connect, LOGIN, SELECT INBOX, LOGOUT
#   summaries N        on a connection kept open: SELECT INBOX, FETCH of the last N (UID ENVELOPE INTERNALDATE)
#   search WORD        on a connection kept open: UID SEARCH CHARSET UTF-8 TEXT WORD
# Arguments: port ca user password
import imaplib
import ssl
import sys
import time

port, ca, user, password = sys.argv[1:5]
ctx = ssl.create_default_context(cafile=ca)
kept = None


def connect():
    m = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=ctx)
    m.login(user, password)
    return m


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    t0 = time.perf_counter()
    if words[0] == "login":
        m = connect()
        m.select("INBOX")
        m.logout()
    elif words[0] == "summaries":
        if kept is None:
            kept = connect()
        typ, data = kept.select("INBOX")
        n = int(data[0])
        first = max(1, n - int(words[1]) + 1)
        typ, data = kept.fetch("%d:%d" % (first, n), "(UID ENVELOPE INTERNALDATE)")
        assert len(data) >= min(n, int(words[1]))
    elif words[0] == "search":
        if kept is None:
            kept = connect()
        kept.select("INBOX", readonly=True)
        typ, data = kept.uid("SEARCH", "CHARSET", "UTF-8", "TEXT", words[1])
        assert data[0].split()
    print("%.9f" % (time.perf_counter() - t0), flush=True)
