#!/usr/bin/env python3
"""Another CardDAV client on the test's Radicale: plain WebDAV requests, cards made and read with
python3-vobject.

  carddav_peer.py URL USER PASSWORD make-book NAME           prints the address book's address
  carddav_peer.py URL USER PASSWORD put BOOK UID FN EMAIL    a card made by vobject
  carddav_peer.py URL USER PASSWORD list BOOK                [{"uid","fn","emails"}] as JSON
  carddav_peer.py URL USER PASSWORD delete BOOK UID
"""

import base64
import json
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

import vobject

url, user, password, command = sys.argv[1:5]
args = sys.argv[5:]
auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def request(method, target, body=None, headers=None):
    h = {"Authorization": auth}
    h.update(headers or {})
    data = body.encode("utf-8") if isinstance(body, str) else body
    r = urllib.request.Request(target, data=data, method=method, headers=h)
    try:
        with urllib.request.urlopen(r) as answer:
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


def check(status, what):
    if status // 100 != 2:
        sys.exit(f"{what}: HTTP {status}")


def card_url(book, uid):
    return book + urllib.parse.quote(uid) + ".vcf"


if command == "make-book":
    book = urllib.parse.urljoin(url, f"{user}/{args[0]}/")
    body = ('<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" '
            'xmlns:R="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/>'
            f'<R:addressbook/></D:resourcetype><D:displayname>{args[0]}</D:displayname></D:prop></D:set>'
            '</D:mkcol>')
    status, _ = request("MKCOL", book, body, {"Content-Type": "application/xml"})
    check(status, "MKCOL")
    print(book)
elif command == "put":
    book, uid, fn, email = args
    c = vobject.vCard()
    c.add("uid").value = uid
    c.add("fn").value = fn
    c.add("n").value = vobject.vcard.Name(family=fn.split()[-1], given=fn.split()[0])
    e = c.add("email")
    e.value = email
    e.type_param = "INTERNET"
    status, _ = request("PUT", card_url(book, uid), c.serialize(), {"Content-Type": "text/vcard"})
    check(status, "PUT")
elif command == "list":
    book = args[0]
    body = ('<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/>'
            '</D:prop></D:propfind>')
    status, answer = request("PROPFIND", book, body, {"Depth": "1", "Content-Type": "application/xml"})
    check(status, "PROPFIND")
    out = []
    for href in re.findall(r"<(?:\w+:)?href>([^<]+)</(?:\w+:)?href>", answer):
        if not href.endswith(".vcf"):
            continue
        status, data = request("GET", urllib.parse.urljoin(book, href))
        check(status, "GET")
        for c in vobject.readComponents(data):
            out.append({"uid": c.uid.value, "fn": c.fn.value,
                        "emails": sorted(e.value for e in c.contents.get("email", []))})
    out.sort(key=lambda x: x["fn"])
    print(json.dumps(out, ensure_ascii=False))
elif command == "delete":
    book, uid = args
    status, _ = request("DELETE", card_url(book, uid))
    check(status, "DELETE")
else:
    sys.exit(f"unknown command {command}")
