// The web face's login: which headers pass, and failures in a row slowing
// the next answers.
#include <gtest/gtest.h>

#include <QByteArray>

#include "headless/basic_auth.h"

namespace {

using headless::BasicAuth;
using namespace std::string_literals;

std::string Basic(const std::string& credentials) {
  return "Basic " + QByteArray::fromStdString(credentials).toBase64().toStdString();
}

TEST(BasicAuth, OnlyTheRightUserAndPasswordPass) {
  struct Case {
    const char* name;
    std::string header;
    bool allowed;
  };
  const Case cases[] = {
      {"right", Basic("admin:c0rrect:horse"), true},
      {"scheme in any case", "bAsIc " + Basic("admin:c0rrect:horse").substr(6), true},
      {"no header", "", false},
      {"wrong password", Basic("admin:c0rrect:hors"), false},
      {"password longer", Basic("admin:c0rrect:horsex"), false},
      {"wrong user", Basic("Admin:c0rrect:horse"), false},
      {"empty password", Basic("admin:"), false},
      {"no colon", Basic("admin"), false},
      {"not base64", "Basic !!!!", false},
      {"another scheme", "Bearer " + Basic("admin:c0rrect:horse").substr(6), false},
      {"scheme only", "Basic ", false},
  };
  for (const Case& c : cases) {
    BasicAuth auth("admin", "c0rrect:horse");
    const BasicAuth::Verdict verdict = auth.Check(c.header);
    EXPECT_EQ(verdict.allowed, c.allowed) << c.name;
    EXPECT_EQ(verdict.delay.count(), 0) << c.name << ": a first failure is answered at once";
  }
}

TEST(BasicAuth, FailuresInARowSlowTheNextAnswersUntilOnePasses) {
  BasicAuth auth("admin", "pw");
  std::vector<long long> delays;
  for (int i = 0; i < 10; ++i) delays.push_back(auth.Check(Basic("admin:guess")).delay.count());
  const std::vector<long long> expected{0, 0, 0, 500, 1000, 2000, 4000, 8000, 16000, 16000};
  EXPECT_EQ(delays, expected);
  // A browser's first request without a header is no failure.
  const BasicAuth::Verdict asked = auth.Check("");
  EXPECT_FALSE(asked.allowed);
  EXPECT_EQ(asked.delay.count(), 0);
  EXPECT_TRUE(auth.Check(Basic("admin:pw")).allowed);
  EXPECT_EQ(auth.Check(Basic("admin:guess")).delay.count(), 0) << "a success starts the count again";
}

TEST(BasicAuth, ConstantTimeEqualCompares) {
  EXPECT_TRUE(headless::ConstantTimeEqual("", ""));
  EXPECT_TRUE(headless::ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(headless::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(headless::ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(headless::ConstantTimeEqual("ab", "ab\0"s));
  EXPECT_FALSE(headless::ConstantTimeEqual("", "a"));
}

}  // namespace
