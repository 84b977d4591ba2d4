#pragma once
// The options of the recorder's web face (--serve ...) and its MQTT
// notices (--mqtt ...), read beside the recorder's others: the same
// command line, the same configuration file.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace headless {

struct ServeOptions {
  bool serve = false;
  QString address = "127.0.0.1";
  int port = 0;
  QString user;
  QString password;  // read from its file or credential, never given in clear
  QString certFile;
  QString keyFile;
  int maxClients = 16;
  int maxViewers = 8;
  bool loopback = true;  // the address is this machine's own only
};

struct MqttOptions {
  QString host;  // empty: no MQTT
  int port = 0;
  QString user;
  QString password;
  QString caFile;
};

struct ServeOptionSpec {
  const char* name;
  const char* valueName;
  const char* help;
};
const std::vector<ServeOptionSpec>& ServeOptionSpecs();

// Reads them through `value` (the command line's, else the file's; none
// when not given). A path given in the file is taken beside the file
// (`besideConfig`). Empty on success, else what is wrong, naming the option.
using OptionValue = std::function<std::optional<QString>(const char* name)>;
using PathFix = std::function<QString(const char* name, const QString& path)>;
QString ReadServeOptions(const OptionValue& value, const PathFix& besideConfig, ServeOptions* serve,
                         MqttOptions* mqtt);

// "8080" -> 127.0.0.1:8080; "0.0.0.0:8080", "[::1]:8080", "cam.lan:8080".
// False when it is no such thing.
bool ParseListenAddress(const QString& text, QString* address, int* port);
// Whether an address is only this machine's (127.0.0.0/8, ::1, localhost).
bool IsLoopbackAddress(const QString& address);

}  // namespace headless
