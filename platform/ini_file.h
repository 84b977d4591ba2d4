#pragma once
// Reading one value of an initialisation file by the classic rules: section
// and key compared without regard to case or surrounding blanks, the value
// trimmed and stripped of one pair of enclosing single or double quotes, and
// cut after 254 characters. A missing or unreadable file, section or key, or
// an empty value, gives the default text. Lines starting with ';' or '#' are
// comments; CRLF and LF line ends both work; the first matching key in the
// sections of that name wins. The file is read as UTF-8.

#include <QString>
#include <vector>

namespace platform {

QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultText);

// The whole file by the same rules (the suite's one INI dialect), without
// the length cut: every "key = value" line in the order written, the value
// trimmed and stripped of one pair of enclosing quotes and otherwise kept as
// written (a ';' or '\' inside a value is part of it: comments are only
// whole lines). Keys are to be compared without regard to case.
struct IniEntry {
  QString section;  // as written between the brackets, trimmed; empty before the first
  QString key;      // trimmed
  QString value;
  int line = 0;     // from 1
};
struct IniDocument {
  bool read = false;  // false: not a regular file, or it cannot be read
  std::vector<IniEntry> entries;
  // Lines that are neither empty, a comment, a section nor "key = value".
  std::vector<int> badLines;
};
IniDocument ReadIniDocument(const QString& filePath);

}  // namespace platform
