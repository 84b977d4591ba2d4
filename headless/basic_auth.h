#pragma once
// The web face's login: HTTP Basic against one user and password. The
// password is compared in constant time (as digests, so that neither its
// length nor its first wrong character shows in the answer's time), and
// failures in a row slow the next answers down, whoever sends them, so that
// guessing stays slow even from many addresses.
//
// Thread-safe: every request thread of the server checks here.

#include <chrono>
#include <mutex>
#include <string>

namespace headless {

class BasicAuth {
 public:
  // Failures in a row answered at once; each further one waits twice as
  // long as the last, from kFirstDelay up to kLongestDelay.
  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{16000};

  BasicAuth(std::string user, const std::string& password);

  struct Verdict {
    bool allowed = false;
    // How long to hold the answer back (a failure after too many): the
    // caller waits, then answers 401.
    std::chrono::milliseconds delay{0};
  };
  // `authorization`: the request's Authorization header, empty when none.
  // No header is no failure (a browser asks first without one).
  Verdict Check(const std::string& authorization);

 private:
  std::string user_;
  std::string passwordDigest_;
  std::mutex mutex_;
  int failures_ = 0;  // in a row
};

// True when a and b are equal, in a time that depends only on their
// lengths' larger one.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

}  // namespace headless
