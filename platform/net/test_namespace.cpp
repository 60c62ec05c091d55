// The test namespace and the nginx peer.
#include "platform/net/test_namespace.h"

#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace platform {

bool EnterTestNamespace (std::string *Why) {
  // unshare moves only the calling thread; threads and child processes created later inherit the
  // namespace, so this must precede them. Nothing moves back if a command below fails.
  if (unshare (CLONE_NEWNET) != 0) {
    *Why = std::string ("cannot create a network namespace: ") + std::strerror (errno);
    return false;
  }
  // A new namespace starts with its loopback device down. nodad skips duplicate address detection,
  // which would otherwise leave the IPv6 address tentative and not yet bindable.
  const char *Commands[] = {
    "ip link set lo up",
    "ip addr add 192.0.2.1/24 dev lo",
    "ip -6 addr add 2001:db8::1/64 dev lo nodad",
  };
  for (const char *Command : Commands) {
    if (std::system ((std::string (Command) + " >/dev/null 2>&1").c_str ()) != 0) {
      *Why = std::string ("namespace set-up failed: ") + Command;
      return false;
    }
  }
  return true;
}

bool WaitForListener (const char *Address, unsigned Port, unsigned TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now () + std::chrono::milliseconds (TimeoutMs);
  // The deadline is checked only between attempts, and a timeout of 0 returns false without
  // trying.
  while (std::chrono::steady_clock::now () < Deadline) {
    int Fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons (Port);
    inet_pton (AF_INET, Address, &To.sin_addr);
    // The probe is a real connection that the server accepts and then sees closed. Against a
    // OneShotServer it would use up the single accept.
    bool Up = connect (Fd, reinterpret_cast<sockaddr *> (&To), sizeof (To)) == 0;
    close (Fd);
    if (Up) return true;
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
  }
  return false;
}

OneShotServer::OneShotServer (unsigned Port, std::function<void (int, const std::atomic<bool> &)> Script) {
  Listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int One = 1;
  setsockopt (Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof (One));
  sockaddr_in At{};
  At.sin_family = AF_INET;
  At.sin_port = htons (Port);
  inet_pton (AF_INET, "192.0.2.1", &At.sin_addr);
  // Listening starts before the thread does, so once the constructor returns with Ok set a client
  // can connect even if accept has not run yet.
  Ok = bind (Listener, (sockaddr *) &At, sizeof (At)) == 0 && listen (Listener, 1) == 0;
  Worker = std::thread ([this, Script] {
    int Peer = accept (Listener, nullptr, nullptr);
    Accepted = true;
    if (Peer >= 0) {
      Script (Peer, Stop);
      close (Peer);
    }
  });
}

OneShotServer::~OneShotServer () {
  // The order matters: Stop releases a script that polls it, shutdown wakes a thread still blocked
  // in accept, and join waits for both. Closing comes last so the descriptor number cannot be
  // reused while the thread holds it. A script that blocks without looking at Stop holds up the
  // destructor.
  Stop = true;
  shutdown (Listener, SHUT_RDWR);
  Worker.join ();
  close (Listener);
}

bool OneShotServer::WaitAccepted () {
  for (int Turn = 0; Turn < 400 && !Accepted; Turn++) std::this_thread::sleep_for (std::chrono::milliseconds (5));
  return Accepted;
}

bool MakeTestCertificates (const std::string &Dir) {
  // -nodes leaves the keys unencrypted, so nothing prompts for a passphrase.
  const std::string Key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string Commands[] = {
    "openssl req -x509 " + Key + " -keyout " + Dir + "/ca.key -out " + Dir + "/ca.pem -days 2 -subj '/CN=Test CA'",
    "openssl req " + Key + " -keyout " + Dir + "/server.key -out " + Dir + "/server.csr -subj '/CN=192.0.2.1'",
    "printf 'subjectAltName=IP:192.0.2.1,DNS:boot.test\nbasicConstraints=CA:FALSE\n' > " + Dir + "/ext.cnf",
    "openssl x509 -req -in " + Dir + "/server.csr -CA " + Dir + "/ca.pem -CAkey " + Dir + "/ca.key -CAcreateserial -out " +
      Dir + "/server.pem -days 2 -extfile " + Dir + "/ext.cnf",
    "openssl req -x509 " + Key + " -keyout " + Dir + "/other.key -out " + Dir + "/other.pem -days 2 -subj '/CN=Other CA'",
  };
  // The commands run in order because signing server.pem needs the authority, request and
  // extension file made before it. The parentheses let the outer redirection cover a command that
  // has its own.
  for (const std::string &Command : Commands) {
    if (std::system (("(" + Command + ") >/dev/null 2>&1").c_str ()) != 0) return false;
  }
  return true;
}

Nginx::Nginx (const std::string &Root, const std::string &Certificate, const std::string &Key) {
  char Template[] = "/tmp/fw-nginx-XXXXXX";
  if (mkdtemp (Template) == nullptr) {
    Why = "no temporary directory";
    return;
  }
  // Set only once the directory exists, so the destructor has nothing to remove after a failed
  // mkdtemp.
  Dir = Template;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // fork. With daemon and master process off, the forked process is itself the server, and Pid is
  // the one to signal.
  std::ofstream (Dir + "/nginx.conf")
    << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "error_log " << Dir << "/error.log;\npid " << Dir << "/nginx.pid;\n"
    << "events { worker_connections 64; }\n"
    << "http {\n  access_log off;\n"
    << "  client_body_temp_path " << Dir << "/body;\n  proxy_temp_path " << Dir << "/proxy;\n"
    << "  fastcgi_temp_path " << Dir << "/fastcgi;\n  uwsgi_temp_path " << Dir << "/uwsgi;\n"
    << "  scgi_temp_path " << Dir << "/scgi;\n"
    << "  types { application/efi efi; application/octet-stream bin; text/plain txt; }\n"
    << "  server {\n    listen 192.0.2.1:8080;\n    listen [2001:db8::1]:8080;\n    root " << Root << ";\n"
    << (Certificate.empty () ? std::string ()
                             : "    listen 192.0.2.1:8443 ssl;\n    listen [2001:db8::1]:8443 ssl;\n    ssl_certificate " +
                                 Certificate + ";\n    ssl_certificate_key " + Key + ";\n" +
                                 "    ssl_protocols TLSv1.2 TLSv1.3;\n")
    << "    location /chunked/ { sub_filter_types *; sub_filter 'zzqqzz' 'zzqqzz'; sub_filter_once off; }\n"
    << "  }\n}\n";
  Pid = fork ();
  if (Pid == 0) {
    int Null = open ("/dev/null", O_RDWR);
    dup2 (Null, 0);
    dup2 (Null, 1);
    dup2 (Null, 2);
    execlp ("nginx", "nginx", "-p", Dir.c_str (), "-c", (Dir + "/nginx.conf").c_str (), (char *) nullptr);
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit (127);
  }
  if (Pid < 0) {
    Why = "fork failed";
    return;
  }
  // If nginx cannot be executed, the child exits at once but this still waits the full 5 seconds.
  Listening = WaitForListener ("192.0.2.1", 8080, 5000);
  if (!Listening) {
    std::ifstream Log (Dir + "/error.log");
    std::string Text ((std::istreambuf_iterator<char> (Log)), std::istreambuf_iterator<char> ());
    Why = "nginx did not start listening (is nginx-light installed?): " + Text;
  }
}

Nginx::~Nginx () {
  // The guard matters because kill with -1 would signal every process the caller may signal.
  // Waiting for the exit means nginx has stopped writing before its directory is removed.
  if (Pid > 0) {
    kill (Pid, SIGTERM);
    int Status;
    waitpid (Pid, &Status, 0);
  }
  if (!Dir.empty ()) std::system (("rm -rf " + Dir).c_str ());
}

std::string CommandOutput (const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen (Command.c_str (), "r");
  if (!Pipe) return Out;
  // Longer lines arrive in pieces of at most 511 characters and are joined again by the appending.
  char Line[512];
  while (fgets (Line, sizeof (Line), Pipe)) Out += Line;
  pclose (Pipe);
  return Out;
}

std::vector<std::string> CommandLines (const std::string &Command) {
  std::string Out = CommandOutput (Command);
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Out.size ()) {
    size_t End = Out.find ('\n', Start);
    if (End == std::string::npos) End = Out.size ();
    // For "a\n\nb" the ends found are 1, 2 and 4: "a" is kept, the empty piece at 2 is dropped,
    // and "b" is kept without a final newline.
    if (End > Start) Lines.push_back (Out.substr (Start, End - Start));
    Start = End + 1;
  }
  return Lines;
}

Dnsmasq::Dnsmasq (const std::string &Arguments) {
  if (std::system ("command -v dnsmasq >/dev/null") != 0) {
    Why = "dnsmasq is missing (scripts/deps.sh installs it)";
    return;
  }
  PidFile = "/tmp/fw-dnsmasq-" + std::to_string (getpid ()) + ".pid";
  std::string Command = "dnsmasq --no-resolv --no-hosts --no-ping --dhcp-leasefile=/dev/null --pid-file=" + PidFile +
                        " " + Arguments;
  // dnsmasq puts itself in the background after its set-up, so the command returns and a zero
  // status means it started.
  Running = std::system (Command.c_str ()) == 0;
  if (!Running) Why = "dnsmasq did not start: " + Command;
}

void Dnsmasq::Stop () {
  // Makes a second call harmless, as when the destructor follows an explicit Stop.
  if (!Running) return;
  std::system (("kill $(cat " + PidFile + ") 2>/dev/null; rm -f " + PidFile).c_str ());
  Running = false;
}

}  // namespace platform
