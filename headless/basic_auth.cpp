#include "headless/basic_auth.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

namespace headless {
namespace {

std::string Digest(const std::string& text) {
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
  return hash.toStdString();
}

}  // namespace

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

BasicAuth::BasicAuth(std::string user, const std::string& password)
    : user_(std::move(user)), passwordDigest_(Digest(password)) {}

BasicAuth::Verdict BasicAuth::Check(const std::string& authorization) {
  if (authorization.empty()) return {};
  bool good = false;
  constexpr char kScheme[] = "Basic ";
  if (authorization.size() > sizeof kScheme - 1 &&
      QByteArray::fromStdString(authorization.substr(0, sizeof kScheme - 1)).toLower() == "basic ") {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(authorization.substr(sizeof kScheme - 1)),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
    if (colon >= 0) {
      const std::string user = decoded.decoded.left(colon).toStdString();
      const std::string password = decoded.decoded.mid(colon + 1).toStdString();
      // Both compared whatever the first gives, so the time tells nothing.
      const bool userMatches = ConstantTimeEqual(Digest(user), Digest(user_));
      const bool passwordMatches = ConstantTimeEqual(Digest(password), passwordDigest_);
      good = userMatches && passwordMatches;
    }
  }
  std::lock_guard lock(mutex_);
  if (good) {
    failures_ = 0;
    return {true, {}};
  }
  ++failures_;
  Verdict verdict;
  if (failures_ > kFreeFailures) {
    const int doublings = std::min(failures_ - kFreeFailures - 1, 10);
    verdict.delay = std::min(kLongestDelay, kFirstDelay * (1 << doublings));
  }
  return verdict;
}

}  // namespace headless
