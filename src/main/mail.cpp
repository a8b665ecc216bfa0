// The mail helper, a child program of the application: one IMAP or SMTP exchange, with the MIME
// parsing of what it fetched, per start. The request and the password come on standard input and
// the answer goes to standard output as JSON (postel/child/mail_child.hpp); the parent sets its
// limits and reads nothing else from it.

#include "postel/child/mail_child.hpp"

int main() { return vx::postel::serve_mail_request(0, 1); }
