// The delivery benchmark's peer: Dovecot's master with an LMTP listener, and an LMTP sender.
// Kept apart from the benchmark's own file, which speaks the protocol through our sockets
// layer, since this one uses the system's sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vell::bench {

// Whether `dovecot` and its LMTP server are installed.
bool DovecotInstalled();

// Connects to LMTP on 127.0.0.1:`port` and delivers `n` messages from `from` to `rcpt`, the
// i-th with subject `subject`(i) and `body`, each only after the one before was accepted (its
// 250 after the data): the number accepted.
int64_t SendOverLmtp(uint16_t port, const std::string& from, const std::string& rcpt, int n,
                     const std::function<std::string(int)>& subject, const std::string& body);

// Dovecot's master with an LMTP listener on 127.0.0.1:`port` delivering to maildirs under
// `folder`/mail, `processes` LMTP processes started at once; run as root, its processes and
// mail take the "dovecot" user. Stopped when this goes.
class Dovecot {
 public:
  Dovecot(const std::string& folder, uint16_t port, int processes);
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;
  bool ok() const { return ok_; }
  void Stop();
  // The subjects of the messages in `user`'s maildir.
  std::vector<std::string> Subjects(const std::string& user) const;

 private:
  bool Launch(std::vector<std::string> args);
  std::string folder_;
  pid_t launched_ = -1;  // the master, in the foreground
  bool ok_ = false;
};

}  // namespace vell::bench
