#pragma once
// Reading one value of an initialisation file by the classic rules: section
// and key compared without regard to case or surrounding blanks, the value
// trimmed and stripped of one pair of enclosing single or double quotes, and
// cut after 254 characters. A missing or unreadable file, section or key, or
// an empty value, gives the default text. Lines starting with ';' or '#' are
// comments; CRLF and LF line ends both work; the first matching key in the
// sections of that name wins. The file is read as UTF-8.

#include <QString>

namespace platform {

QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultText);

}  // namespace platform
