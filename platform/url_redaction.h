#pragma once
// Hides the passwords of URLs in a text before it is shown or logged.

#include <QString>
#include <string>

namespace platform {

// Every URL in `text` with a password in its user part is shown as
// "scheme://user:***@host/...", as FFmpeg reads the user part (up to the last
// '@' before the first '/', '?' or '#'), and the values of query fields that
// carry secrets (password, passwd, pass, pwd, secret, token, such as
// "?user=admin&pwd=x") become "***". Everything else is left as it is.
// Pure; any thread.
QString RedactUrlPasswords(const QString& text);
std::string RedactUrlPasswords(const std::string& text);

}  // namespace platform
