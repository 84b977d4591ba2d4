#include "headless/serve_options.h"

#include <arpa/inet.h>

#include <QFile>
#include <QRegularExpression>

namespace headless {
namespace {

// The first line of a secret's file, without its end of line.
std::optional<QString> ReadSecret(const QString& path, const char* option, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QString("--%1: cannot read the password from %2: %3").arg(option, path, file.errorString());
    return std::nullopt;
  }
  const QString secret = QString::fromUtf8(file.readLine(4096)).remove('\n').remove('\r');
  if (secret.isEmpty()) {
    *error = QString("--%1: the password file %2 is empty").arg(option, path);
    return std::nullopt;
  }
  return secret;
}

// A password from --<prefix>-password-file or --<prefix>-password-credential.
std::optional<QString> ReadPasswordOption(const OptionValue& value, const PathFix& besideConfig,
                                          const char* fileOption, const char* credentialOption, QString* error) {
  const auto file = value(fileOption);
  const auto credential = value(credentialOption);
  if (file && credential) {
    *error = QString("give --%1 or --%2, not both").arg(fileOption, credentialOption);
    return std::nullopt;
  }
  if (file) return ReadSecret(besideConfig(fileOption, file->trimmed()), fileOption, error);
  if (credential) {
    const QString name = credential->trimmed();
    if (name.isEmpty() || name.contains('/') || name.startsWith('.')) {
      *error = QString("--%1 %2: give the credential's name, as LoadCredential= gives it").arg(credentialOption, name);
      return std::nullopt;
    }
    const QByteArray folder = qgetenv("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty()) {
      *error = QString("--%1 %2: systemd passes no credentials ($CREDENTIALS_DIRECTORY is not set; "
                       "LoadCredential= in the service gives them)")
                   .arg(credentialOption, name);
      return std::nullopt;
    }
    return ReadSecret(QString::fromLocal8Bit(folder) + '/' + name, credentialOption, error);
  }
  return QString();
}

bool ParseCount(const QString& text, int minimum, int maximum, int* out) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok || n < minimum || n > maximum) return false;
  *out = n;
  return true;
}

}  // namespace

const std::vector<ServeOptionSpec>& ServeOptionSpecs() {
  static const std::vector<ServeOptionSpec> specs{
      {"serve", "[address:]port",
       "Show the live view, the events and the review page in a browser, read-only, on this port "
       "(only a port: this machine only, 127.0.0.1; port 0: any free one, said in the log). On any "
       "other address a login and HTTPS are required (--serve-user, --serve-password-file, --serve-cert, "
       "--serve-key)."},
      {"serve-user", "name", "The user name the web face asks for."},
      {"serve-password-file", "file", "The web face's password: the first line of this file."},
      {"serve-password-credential", "name",
       "As --serve-password-file, from the credential of this name that systemd passes to the service."},
      {"serve-cert", "file", "Serve HTTPS with this certificate (PEM), with --serve-key."},
      {"serve-key", "file", "The certificate's private key (PEM)."},
      {"serve-clients", "count", "Requests served at once; more wait or are told to (default 16)."},
      {"serve-viewers", "count", "Live viewers at once, fewer than --serve-clients (default 8)."},
      {"mqtt", "host[:port]",
       "Publish each event's start and end as JSON on tamblet/<name>/event to this MQTT broker, and "
       "online/offline (retained, offline also as last will) on tamblet/<name>/state."},
      {"mqtt-user", "name", "The user name for the broker."},
      {"mqtt-password-file", "file", "The broker's password: the first line of this file."},
      {"mqtt-password-credential", "name", "As --mqtt-password-file, from a systemd credential."},
      {"mqtt-ca", "file", "Talk to the broker over TLS, checking its certificate against this CA file (PEM)."},
  };
  return specs;
}

bool IsLoopbackAddress(const QString& address) {
  const QString a = address.trimmed();
  if (a.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, a.toLatin1().constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.toLatin1().constData(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;  // a host name: whatever it names, it is taken as reachable
}

bool ParseListenAddress(const QString& text, QString* address, int* port) {
  static const QRegularExpression pattern(R"(^\s*(?:(\[[0-9A-Fa-f:.]+\]|[^:\[\]\s]+):)?(\d{1,5})\s*$)");
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return false;
  const int p = m.captured(2).toInt();
  if (p > 65535) return false;
  QString host = m.captured(1);
  if (host.startsWith('[')) host = host.mid(1, host.size() - 2);
  *address = host.isEmpty() ? QString("127.0.0.1") : host;
  *port = p;
  return true;
}

QString ReadServeOptions(const OptionValue& value, const PathFix& besideConfig, ServeOptions* serve,
                         MqttOptions* mqtt) {
  QString error;
  if (const auto s = value("serve")) {
    if (!ParseListenAddress(*s, &serve->address, &serve->port))
      return QString("--serve %1: give a port, or address:port (such as 8080 or 0.0.0.0:8080)").arg(*s);
    serve->serve = true;
    serve->loopback = IsLoopbackAddress(serve->address);
  }
  if (const auto s = value("serve-user")) serve->user = s->trimmed();
  const auto password = ReadPasswordOption(value, besideConfig, "serve-password-file", "serve-password-credential", &error);
  if (!password) return error;
  serve->password = *password;
  if (const auto s = value("serve-cert")) serve->certFile = besideConfig("serve-cert", s->trimmed());
  if (const auto s = value("serve-key")) serve->keyFile = besideConfig("serve-key", s->trimmed());
  if (const auto s = value("serve-clients"); s && !ParseCount(*s, 2, 1024, &serve->maxClients))
    return QString("--serve-clients %1: give 2 to 1024").arg(*s);
  if (const auto s = value("serve-viewers"); s && !ParseCount(*s, 1, 1023, &serve->maxViewers))
    return QString("--serve-viewers %1: give 1 to 1023").arg(*s);
  if (serve->serve) {
    if (serve->maxViewers >= serve->maxClients)
      return QString("--serve-viewers %1: give fewer live viewers than --serve-clients (%2), so that the "
                     "pages are still served while they watch")
          .arg(serve->maxViewers)
          .arg(serve->maxClients);
    if (serve->user.isEmpty() != serve->password.isEmpty())
      return serve->user.isEmpty() ? "a password for the web face is given, but no --serve-user"
                                   : "--serve-user is given, but no password (--serve-password-file or "
                                     "--serve-password-credential)";
    if (serve->certFile.isEmpty() != serve->keyFile.isEmpty())
      return "give --serve-cert and --serve-key together";
    if (!serve->loopback && serve->user.isEmpty())
      return QString("--serve %1: refused: on an address other than this machine's own, anyone who reaches it "
                     "would see the camera; give --serve-user and --serve-password-file, with --serve-cert "
                     "and --serve-key for HTTPS, or serve on 127.0.0.1")
          .arg(*value("serve"));
    // Basic login sends the password as it is: over the network only inside TLS.
    if (!serve->loopback && serve->certFile.isEmpty())
      return QString("--serve %1: refused: a password sent over the network without TLS can be read on the "
                     "way; give --serve-cert and --serve-key, or serve on 127.0.0.1")
          .arg(*value("serve"));
  }
  if (const auto s = value("mqtt")) {
    static const QRegularExpression hostPort(R"(^\s*([^:\s/]+)(?::(\d{1,5}))?\s*$)");
    const auto m = hostPort.match(*s);
    if (!m.hasMatch() || m.captured(2).toInt() > 65535)
      return QString("--mqtt %1: give the broker as host or host:port").arg(*s);
    mqtt->host = m.captured(1);
    mqtt->port = m.captured(2).toInt();
  }
  if (const auto s = value("mqtt-user")) mqtt->user = s->trimmed();
  const auto mqttPassword = ReadPasswordOption(value, besideConfig, "mqtt-password-file", "mqtt-password-credential", &error);
  if (!mqttPassword) return error;
  mqtt->password = *mqttPassword;
  if (const auto s = value("mqtt-ca")) mqtt->caFile = besideConfig("mqtt-ca", s->trimmed());
  if (!mqtt->password.isEmpty() && mqtt->user.isEmpty()) return "a password for the broker is given, but no --mqtt-user";
  return {};
}

}  // namespace headless
