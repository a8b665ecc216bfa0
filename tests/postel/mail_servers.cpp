/*
 * Runs real mail servers as child processes for the tests: Dovecot for IMAP, and Python scripts
 * for SMTP and for an OAuth2 provider. Each has its own temporary folder and takes a free loopback
 * port; both mail servers use the certificate of one test authority made on first use. Starting
 * follows one path: write or pass the settings, spawn the process in a group of its own, then wait
 * until it is ready or throw with its log. What a server received is read back from the files in
 * its folder, and the destructors stop the whole group.
 */
#include "mail_servers.hpp"

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// Throws on any result but zero, so a setup step that fails ends the test there and not later as a
// puzzling connection error.
void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that does not exist reads as an empty string, so a log can be asked for before its server
// has written one.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Tells whether something listens on the port by connecting and hanging up at once. No byte is
// sent, so the server sees a client that leaves.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Starts argv[0], which must be a full path since execv does not search PATH. The child leads its
// own process group, so stop() can reach the processes it starts in turn. If the program cannot be
// run the child exits with 127; the caller learns of it only when wait_until() gives up.
int spawn(const std::vector<std::string>& argv, const std::string& out_path) {
  int pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    FILE* out = std::fopen(out_path.c_str(), "w");
    if (out != nullptr) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Asks the group to end, waits up to five seconds (50 times 100 ms), then kills it. The process is
// reaped either way, and pid becomes -1 so that a second call does nothing.
void stop(int& pid) {
  // The negated pid addresses a group, so this guard matters: 0 would signal the tests' own group,
  // and -1, as a failed fork leaves it, would turn into process 1.
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Polls for up to 15 seconds (150 times 100 ms). A slow start costs only the time it needs, and
// the exception carries the server's log, as the process itself reports nothing to the tests.
void wait_until(const std::function<bool()>& ready, const std::string& what, const std::string& log_path) {
  for (int i = 0; i < 150; ++i) {
    if (ready()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error(what + " did not start: " + read_file(log_path));
}

}  // namespace

// Makes an authority and a server certificate signed by it, so that clients can check TLS in
// earnest by trusting ca_file.
MailCa::MailCa() {
  const std::string d = dir_.path();
  ca_file = d + "/ca.pem";
  cert_file = d + "/server.pem";
  key_file = d + "/server.key";
  write_file(d + "/ext.cnf",
             "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The order is fixed: the authority first, then the server's key and request, then the signature
  // that needs both. The extensions are given at the signing, as openssl does not copy them from
  // the request by itself. -nodes leaves the keys without a passphrase, which a server started by
  // a test could not type.
  run("cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
      "-subj '/CN=Postel test CA' -days 2 -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
      "-subj '/CN=127.0.0.1' >/dev/null 2>&1"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext.cnf >/dev/null 2>&1");
  ::chmod(d.c_str(), 0755);
  ::chmod(key_file.c_str(), 0644);
}

// Made on the first call and then shared, so all servers of one test program present certificates
// from the same authority and the keys are generated once.
const MailCa& MailCa::get() {
  static MailCa ca;
  return ca;
}

// Binding to port 0 lets the system choose a free port, and getsockname tells which. The socket is
// closed on return so that the server can bind the port; ask for it just before starting that
// server.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // A failed bind leaves port 0, and a server told port 0 listens where no test looks for it.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  // Kept before close(), which may change errno and hide the real cause.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(err));
  return ntohs(a.sin_port);
}

// Lays out the folders at once, so that messages can be added before start(). A Maildir needs all
// three of new, cur and tmp.
DovecotServer::DovecotServer() {
  const std::string d = dir_.path();
  ::chmod(d.c_str(), 0755);
  for (const char* sub :
       {"/run", "/state", "/home/postel/Maildir/new", "/home/postel/Maildir/cur", "/home/postel/Maildir/tmp"}) {
    fs::create_directories(d + sub);
  }
}

// Puts a message straight into the mailbox, without IMAP. The name must be unique and rises with
// seq_: 4 gives 1000000004.M4P1.postel. When the tests run as root, call it before start(), which
// gives the files to the mail user.
void DovecotServer::add_message(const std::string& raw, long mtime) {
  const std::string name = std::to_string(1000000000L + seq_) + ".M" + std::to_string(seq_) + "P1.postel";
  ++seq_;
  const std::string path = dir_.path() + "/home/postel/Maildir/new/" + name;
  write_file(path, raw);
  // Dovecot takes a Maildir message's arrival date from the file's time. It is set after the
  // writing, which would otherwise put the present time back.
  utimbuf t{mtime, mtime};
  ::utime(path.c_str(), &t);
}

// Writes the configuration for the user the tests run as, starts Dovecot and returns once it
// accepts connections.
void DovecotServer::start() {
  const std::string d = dir_.path();
  const auto& ca = MailCa::get();
  port_ = free_loopback_port();
  starttls_port_ = free_loopback_port();
  const bool root = ::getuid() == 0;
  const std::string me = root ? "root" : std::string(::getenv("USER") != nullptr ? ::getenv("USER") : "nobody");
  // Mail processes never run as root: as root the mailbox belongs to Dovecot's own user.
  unsigned uid = ::getuid();
  unsigned gid = ::getgid();
  if (root) {
    if (const passwd* pw = ::getpwnam("dovecot")) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    // The files were written by root, while the mail processes run under the other user and must
    // be able to move and rename them.
    run("chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " '" + d + "/home'");
  }
  write_file(d + "/passwd", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  // One Dovecot listens on two ports: port_ speaks TLS at once, and starttls_port_ begins in plain
  // text, where ssl = required allows a login only after STARTTLS. The empty chroot settings let
  // it run without root. With introspection_ set, the password file is limited to plain and login,
  // so tokens go to the other passdb.
  std::ostringstream conf;
  conf << "base_dir = " << d << "/run\n"
       << "state_dir = " << d << "/state\n"
       << "log_path = " << d << "/dovecot.log\n"
       << "protocols = imap\n"
       << "listen = 127.0.0.1\n"
       << "ssl = required\n"
       << "ssl_cert = <" << ca.cert_file << "\n"
       << "ssl_key = <" << ca.key_file << "\n"
       << "ssl_min_protocol = TLSv1.2\n"
       << "auth_mechanisms = plain login" << (introspection_.empty() ? "" : " xoauth2 oauthbearer") << "\n"
       << "first_valid_uid = 0\n"
       << "default_internal_user = " << (root ? "dovecot" : me) << "\n"
       << "default_internal_group = " << (root ? "dovecot" : me) << "\n"
       << "default_login_user = " << (root ? "dovenull" : me) << "\n"
       << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/passwd\n"
       << (introspection_.empty() ? "" : "  mechanisms = plain login\n") << "}\n"
       << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << d << "/home/postel\n}\n"
       << "mail_location = maildir:" << d << "/home/postel/Maildir\n"
       << "service imap-login {\n  inet_listener imap {\n    port = " << starttls_port_
       << "\n  }\n  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n"
       << "service anvil {\n  chroot =\n}\n"
       << "service imap-login {\n  chroot =\n}\n"
       << "protocol imap {\n  imap_idle_notify_interval = 29 mins\n}\n"
       // The folders a mail client looks for, with their special uses.
       << "namespace inbox {\n  inbox = yes\n"
       << "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
       << "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = create\n  }\n"
       << "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
       << "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n}\n"
       // What each session fetched, said when it logs out.
       << "imap_logout_format = in=%i out=%o fetch_hdr=%{fetch_hdr_count} fetch_body=%{fetch_body_count}\n";
  // Adds token logins: Dovecot asks the introspection address about each token and accepts it if
  // the answer says it is active.
  if (!introspection_.empty()) {
    conf << "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " << d
         << "/oauth2.conf.ext\n}\n";
    write_file(d + "/oauth2.conf.ext", "introspection_mode = post\nintrospection_url = " + introspection_ +
                                           "\nforce_introspection = yes\nusername_attribute = username\n"
                                           "active_attribute = active\nactive_value = true\n");
  }
  write_file(d + "/dovecot.conf", conf.str());
  // -F keeps Dovecot in the foreground. Otherwise it would detach, and pid_ would name a process
  // that has already ended.
  pid_ = spawn({"/usr/sbin/dovecot", "-F", "-c", d + "/dovecot.conf"}, d + "/stdout.log");
  wait_until([this] { return accepts(port_); }, "dovecot", d + "/dovecot.log");
}

// Holds the line each session leaves at logout, with the numbers of headers and bodies fetched, so
// a test can check how much a client asked for.
std::string DovecotServer::log() const { return read_file(dir_.path() + "/dovecot.log"); }

DovecotServer::~DovecotServer() { stop(pid_); }

// The script gets its settings as arguments: the fixed ones first, then one for each mechanism,
// then the options.
SmtpServer::SmtpServer(const std::string& mechanisms, const std::string& password, bool starttls,
                       const std::string& introspection_url) {
  const auto& ca = MailCa::get();
  port_ = free_loopback_port();
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(VALTRIX_SOURCE_DIR) + "/tests/postel/smtp_server.py",
                                   std::to_string(port_),
                                   ca.cert_file,
                                   ca.key_file,
                                   dir_.path(),
                                   kUser,
                                   password};
  // The mechanisms come as one string split at blanks: "PLAIN LOGIN" becomes two arguments, and an
  // empty string adds none.
  std::istringstream in(mechanisms);
  for (std::string m; in >> m;) argv.push_back(m);
  if (starttls) argv.emplace_back("--starttls");
  if (!introspection_url.empty()) {
    argv.emplace_back("--introspect");
    argv.push_back(introspection_url);
  }
  pid_ = spawn(argv, dir_ / "server.log");
  // Waits for a file named ready and not for the port, so no stray connection reaches the server
  // before the test's own.
  wait_until([this] { return fs::exists(dir_ / "ready"); }, "aiosmtpd", dir_ / "server.log");
}

SmtpServer::~SmtpServer() { stop(pid_); }

// The messages received, one file each, in the order of their file names, as a directory is walked
// in no set order.
std::vector<std::string> SmtpServer::messages() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("msg-", 0) == 0) names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(read_file(n));
  return out;
}

std::vector<std::vector<std::string>> SmtpServer::envelopes() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    const std::string n = e.path().filename().string();
    // rfind with position 0 looks at the start of the name only, so this is a test for the prefix.
    if (n.rfind("rcpt-", 0) == 0) names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::vector<std::string>> out;
  for (const auto& n : names) {
    std::istringstream in(read_file(n));
    // Added before the lines are read, so a file without lines still gives an entry, an empty one,
    // and the positions stay in step with the files.
    out.emplace_back();
    for (std::string line; std::getline(in, line);) out.back().push_back(line);
  }
  return out;
}

// One entry for each line of auth.txt, in file order; empty if the file does not exist.
std::vector<std::string> SmtpServer::auth_used() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir_ / "auth.txt"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

OauthProvider::OauthProvider(const std::string& user) {
  port_ = free_loopback_port();
  pid_ = spawn({"/usr/bin/python3", std::string(VALTRIX_SOURCE_DIR) + "/tests/postel/oauth_provider.py",
                std::to_string(port_), dir_.path(), user, kClientId},
               dir_ / "server.log");
  wait_until([this] { return fs::exists(dir_ / "ready"); }, "OAuth2 provider", dir_ / "server.log");
}

OauthProvider::~OauthProvider() { stop(pid_); }

namespace {
// Runs a command and returns its standard output. The pipe is read to its end before pclose(),
// which waits for the command and gives its status; anything but 0 throws, and the output is then
// lost.
std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run: " + cmd);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  return out;
}
}  // namespace

// urlopen raises on an HTTP error, which ends Python with a failure and makes output_of() throw,
// so a refused request does not pass unseen. The query goes as it is into a quoted URL: it must be
// encoded already and hold no single quote.
void OauthProvider::control(const std::string& query) const {
  output_of("/usr/bin/python3 -c 'import sys,urllib.request; urllib.request.urlopen(sys.argv[1]).read()' '" + issuer() +
            "/control?" + query + "'");
}

// The text ends with the line end that print adds.
std::string OauthProvider::stats() const {
  return output_of(
      "/usr/bin/python3 -c 'import sys,urllib.request; print(urllib.request.urlopen(sys.argv[1]).read()"
      ".decode())' '" +
      issuer() + "/stats'");
}

// The provider's own log, apart from server.log, which takes what the process prints.
std::string OauthProvider::log() const { return read_file(dir_ / "provider.log"); }

// Runs the browser script and returns what it prints. The URL is quoted because its & would
// otherwise split the command; extra is not, so it may hold several arguments and must be quoted
// by the caller where needed.
std::string browse(const std::string& url, const std::string& extra) {
  return output_of("/usr/bin/python3 '" + std::string(VALTRIX_SOURCE_DIR) + "/tests/postel/browser.py' '" + url + "' " +
                   extra);
}

}  // namespace vx::test
