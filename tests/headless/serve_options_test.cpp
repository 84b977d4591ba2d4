// The web face's and the MQTT notices' options: where they listen, and
// when an address open to others is refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "headless/record_options.h"
#include "headless/serve_options.h"

namespace {

using headless::ParsedOptions;
using headless::ParseRecordOptions;
using Action = ParsedOptions::Action;

TEST(ServeOptions, ListenAddressesAndLoopback) {
  struct Case {
    const char* text;
    const char* address;  // null: refused
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"8080", "127.0.0.1", 8080, true},
      {"0", "127.0.0.1", 0, true},
      {"0.0.0.0:8080", "0.0.0.0", 8080, false},
      {"192.168.1.5:80", "192.168.1.5", 80, false},
      {"127.1.2.3:81", "127.1.2.3", 81, true},
      {"[::1]:8080", "::1", 8080, true},
      {"[::]:8080", "::", 8080, false},
      {"localhost:9000", "localhost", 9000, true},
      {"cam.lan:9000", "cam.lan", 9000, false},
      {"65536", nullptr, 0, false},
      {"", nullptr, 0, false},
      {"host:", nullptr, 0, false},
      {"::1:8080", nullptr, 0, false},
      {"80 81", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    QString address;
    int port = -1;
    const bool ok = headless::ParseListenAddress(c.text, &address, &port);
    ASSERT_EQ(ok, c.address != nullptr) << c.text;
    if (!ok) continue;
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(headless::IsLoopbackAddress(address), c.loopback) << c.text;
  }
}

TEST(ServeOptions, AnAddressOpenToOthersNeedsALoginAndTls) {
  QTemporaryDir dir;
  auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return dir.filePath(name);
  };
  const QString password = write("web.password", "op3n-s3same\n");
  const QString empty = write("empty.password", "");
  const QString cert = write("cert.pem", "x");
  const QString key = write("key.pem", "x");
  const QStringList login{"--serve-user", "admin", "--serve-password-file", password};
  const QStringList tls{"--serve-cert", cert, "--serve-key", key};
  struct Case {
    const char* name;
    QStringList arguments;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"a port only: this machine", {"--serve", "8080"}, nullptr},
      {"loopback with a login", QStringList{"--serve", "127.0.0.1:8080"} + login, nullptr},
      {"open without a login", {"--serve", "0.0.0.0:8080"}, "refused: on an address other than this machine's own"},
      {"open with TLS but no login", QStringList{"--serve", "0.0.0.0:8080"} + tls, "refused"},
      {"open with a login but no TLS", QStringList{"--serve", "0.0.0.0:8080"} + login,
       "refused: a password sent over the network without TLS"},
      {"open with a login and TLS", QStringList{"--serve", "[::]:8443"} + login + tls, nullptr},
      {"a user without a password", {"--serve", "8080", "--serve-user", "admin"}, "no password"},
      {"an empty password file", {"--serve", "8080", "--serve-user", "a", "--serve-password-file", empty}, "is empty"},
      {"a certificate without its key", {"--serve", "8080", "--serve-cert", cert}, "together"},
      {"as many viewers as clients", {"--serve", "8080", "--serve-clients", "4", "--serve-viewers", "4"},
       "fewer live viewers"},
      {"not a port", {"--serve", "http"}, "give a port"},
      {"a broker", {"--mqtt", "broker.lan:1884", "--mqtt-user", "cam", "--mqtt-password-file", password}, nullptr},
      {"a broker password without a user", {"--mqtt", "broker", "--mqtt-password-file", password}, "no --mqtt-user"},
      {"a broker with a path", {"--mqtt", "broker/x"}, "host or host:port"},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseRecordOptions(QStringList{"test", "--output", dir.path()} + c.arguments);
    if (!c.error) {
      EXPECT_EQ(parsed.action, Action::Record) << c.name << ": " << parsed.message.toStdString();
      continue;
    }
    EXPECT_EQ(parsed.action, Action::Error) << c.name;
    EXPECT_TRUE(parsed.message.contains(c.error)) << c.name << ": " << parsed.message.toStdString();
    EXPECT_FALSE(parsed.message.contains("op3n-s3same")) << c.name;
  }
  const ParsedOptions served = ParseRecordOptions(QStringList{"test", "--serve", "[::]:8443"} + login + tls);
  EXPECT_EQ(served.options.serve.password, "op3n-s3same");
  EXPECT_EQ(served.options.serve.port, 8443);
  EXPECT_FALSE(served.options.serve.loopback);
}

TEST(ServeOptions, FromTheConfigurationFileBesideIt) {
  QTemporaryDir dir;
  QFile secret(dir.filePath("broker.password"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("m0squ1tto\n");
  secret.close();
  QFile config(dir.filePath("garage.conf"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("source = test\nserve = 8081\nserve-viewers = 3\nmqtt = broker\nmqtt-user = cam\n"
               "mqtt-password-file = broker.password\n");
  config.close();
  const ParsedOptions parsed = ParseRecordOptions({"--config", config.fileName()});
  ASSERT_EQ(parsed.action, Action::Record) << parsed.message.toStdString();
  EXPECT_TRUE(parsed.options.serve.serve);
  EXPECT_EQ(parsed.options.serve.port, 8081);
  EXPECT_EQ(parsed.options.serve.maxViewers, 3);
  EXPECT_EQ(parsed.options.mqtt.host, "broker");
  EXPECT_EQ(parsed.options.mqtt.password, "m0squ1tto");
  // Off unless asked for.
  const ParsedOptions plain = ParseRecordOptions({"test"});
  EXPECT_FALSE(plain.options.serve.serve);
  EXPECT_TRUE(plain.options.mqtt.host.isEmpty());
}

}  // namespace
