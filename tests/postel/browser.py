# The browser of the OAuth2 tests: opens the provider's authorization address (the user being
# signed in there already and agreeing), then follows its redirect to the application's loopback
# listener, as a browser would. Prints {"status": <the listener's status>, "page": <its page>,
# "location": <the redirect>}.
#   browser.py URL                 follow as given
#   browser.py URL --state TEXT    the redirect's state replaced (a page that forges the answer)
#   browser.py URL --no-follow     only the provider's redirect, not followed
import json
import sys
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def get(opener, url):
    try:
        with opener.open(url, timeout=20) as r:
            return r.status, r.headers, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode("utf-8", "replace")


def main():
    url = sys.argv[1]
    args = sys.argv[2:]
    opener = urllib.request.build_opener(NoRedirect)
    status, headers, _ = get(opener, url)
    location = headers.get("Location", "")
    if status != 302 or not location:
        print(json.dumps({"status": status, "page": "", "location": ""}))
        return
    if "--state" in args:
        parts = urllib.parse.urlsplit(location)
        q = dict(urllib.parse.parse_qsl(parts.query))
        q["state"] = args[args.index("--state") + 1]
        location = urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(q)))
    if "--no-follow" in args:
        print(json.dumps({"status": 0, "page": "", "location": location}))
        return
    status, _, page = get(opener, location)
    print(json.dumps({"status": status, "page": page, "location": ""}))


main()
