#pragma once
// A loopback TCP port that accepts connections at the kernel level and never says a word: a TLS
// handshake against it stalls until the client gives up. For connect time-outs.
namespace orvel::fakes {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace orvel::fakes
