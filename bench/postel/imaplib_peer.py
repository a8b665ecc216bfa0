# Python's imaplib timed in its own process, for the mail benchmarks: one command a line on stdin,
# the seconds it took on stdout (the interpreter's start is never counted).
#   login              connect, LOGIN, SELECT INBOX, LOGOUT
#   summaries N        on a connection kept open: SELECT INBOX, FETCH of the last N (UID ENVELOPE INTERNALDATE)
#   search WORD        on a connection kept open: UID SEARCH CHARSET UTF-8 TEXT WORD
#   noop               on a connection kept open with the INBOX selected (before the clock starts): NOOP
#   fetch N            the same, NOOP and FETCH of the last N (UID ENVELOPE INTERNALDATE)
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


exists = 0

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] in ("noop", "fetch"):
        if kept is None:
            kept = connect()
        if kept.state != "SELECTED" or kept.is_readonly:
            typ, data = kept.select("INBOX")
            kept.untagged_responses.pop("EXISTS", None)
            exists = int(data[0])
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
    elif words[0] == "noop":
        kept.noop()
    elif words[0] == "fetch":
        kept.noop()
        # The benchmark's INBOX does not change: an EXISTS is all the news a NOOP could bring.
        news = kept.untagged_responses.pop("EXISTS", None)
        if news:
            exists = int(news[-1])
        n = exists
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
