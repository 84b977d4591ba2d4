#include "platform/url_redaction.h"

#include <QRegularExpression>

namespace platform {
namespace {

// Where a URL's token ends in running text.
bool EndsToken(QChar c) { return c.isSpace() || c == '"' || c == '\'' || c == '<' || c == '>'; }

bool SecretField(const QString& name) {
  static const QStringList kSecret{"password", "passwd", "pass", "pwd", "secret", "token"};
  return kSecret.contains(name, Qt::CaseInsensitive);
}

// Redacts one URL's text, from its scheme's "://" on.
QString RedactOne(const QString& url, qsizetype authorityStart) {
  QString out = url;
  qsizetype authorityEnd = authorityStart;
  while (authorityEnd < out.size() && !QString("/?#").contains(out[authorityEnd])) ++authorityEnd;
  const qsizetype at = out.lastIndexOf('@', authorityEnd - 1);
  if (at >= authorityStart) {
    const qsizetype colon = out.indexOf(':', authorityStart);
    if (colon >= 0 && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  const qsizetype query = out.indexOf('?');
  if (query < 0) return out;
  const qsizetype fragment = out.indexOf('#', query);
  const QString tail = fragment < 0 ? QString() : out.mid(fragment);
  QStringList fields = out.mid(query + 1, fragment < 0 ? -1 : fragment - query - 1).split('&');
  for (QString& field : fields) {
    const qsizetype equals = field.indexOf('=');
    if (equals > 0 && SecretField(field.left(equals))) field = field.left(equals + 1) + "***";
  }
  return out.left(query + 1) + fields.join('&') + tail;
}

}  // namespace

QString RedactUrlPasswords(const QString& text) {
  static const QRegularExpression scheme(R"([A-Za-z][A-Za-z0-9+.\-]*://)");
  QString out;
  qsizetype done = 0;
  for (auto it = scheme.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    if (match.capturedStart() < done) continue;
    qsizetype end = match.capturedEnd();
    while (end < text.size() && !EndsToken(text[end])) ++end;
    out += text.mid(done, match.capturedStart() - done);
    const QString url = text.mid(match.capturedStart(), end - match.capturedStart());
    out += RedactOne(url, match.capturedLength());
    done = end;
  }
  return out + text.mid(done);
}

std::string RedactUrlPasswords(const std::string& text) {
  return RedactUrlPasswords(QString::fromStdString(text)).toStdString();
}

}  // namespace platform
