// Test helpers for network peers: a network namespace of the test's own,
// with documentation addresses only, and servers started inside it.
//
// EnterTestNamespace moves the calling process into a new network
// namespace (it needs root) with the loopback device up and 192.0.2.1/24
// and 2001:db8::1/64 on it; nothing in it reaches any other network.  Each
// test case runs in a process of its own under CTest, so the move does not
// leak into other tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// False, with the reason, when namespaces cannot be created here.
bool EnterTestNamespace (std::string *Why);

// What a shell command printed on its standard output (empty when it
// could not start).
std::string CommandOutput (const std::string &Command);

// The same, one string a line, empty lines left out.
std::vector<std::string> CommandLines (const std::string &Command);

// Waits until something accepts TCP connections on Address:Port (an IPv4
// text), for at most TimeoutMs.
bool WaitForListener (const char *Address, unsigned Port, unsigned TimeoutMs);

// Makes a test certificate authority (Dir/ca.pem), a server certificate it
// signed for 192.0.2.1 and the name boot.test (Dir/server.pem, its key
// Dir/server.key), and an unrelated authority (Dir/other.pem), with the
// openssl command.  False when openssl failed.
bool MakeTestCertificates (const std::string &Dir);

// A server on 192.0.2.1:Port that accepts one connection and runs Script on
// it in a thread of its own; the connection closes when Script returns.
// Stop tells a script that waits that the test is done with it.
class OneShotServer {
 public:
  OneShotServer (unsigned Port, std::function<void (int Peer, const std::atomic<bool> &Stop)> Script);
  ~OneShotServer ();
  OneShotServer (const OneShotServer &) = delete;
  OneShotServer &operator= (const OneShotServer &) = delete;
  // Whether it listens.
  bool Ok = false;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Accepted{false};
  // Waits (at most 2 s) until the connection was accepted.
  bool WaitAccepted ();

 private:
  int Listener = -1;
  std::thread Worker;
};

// nginx serving Root on 192.0.2.1:8080 and [2001:db8::1]:8080, one process
// in the foreground.  Under /chunked/ bodies go out chunked (a substitution
// filter makes the length unknown in advance).  With a certificate and key
// (PEM files) it serves https (TLS 1.2 and 1.3) on port 8443 of both
// addresses as well.
class Nginx {
 public:
  // Starts it; Started () tells whether it listens, Error () why not.
  explicit Nginx (const std::string &Root, const std::string &Certificate = "", const std::string &Key = "");
  ~Nginx ();
  Nginx (const Nginx &) = delete;
  Nginx &operator= (const Nginx &) = delete;
  bool Started () const { return Pid > 0 && Listening; }
  const std::string &Error () const { return Why; }

 private:
  std::string Dir;
  std::string Why;
  pid_t Pid = -1;
  bool Listening = false;
};

// dnsmasq in the background with Arguments after the common ones (no
// resolv.conf, no hosts file, no lease file, no ping before an offer, its
// own pid file); stopped when destroyed or by Stop.
class Dnsmasq {
 public:
  explicit Dnsmasq (const std::string &Arguments);
  ~Dnsmasq () { Stop (); }
  Dnsmasq (const Dnsmasq &) = delete;
  Dnsmasq &operator= (const Dnsmasq &) = delete;
  bool Started () const { return Running; }
  const std::string &Error () const { return Why; }
  void Stop ();

 private:
  std::string PidFile;
  std::string Why;
  bool Running = false;
};

}  // namespace platform
