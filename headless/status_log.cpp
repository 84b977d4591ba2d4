#include "headless/status_log.h"

#include "platform/url_redaction.h"

namespace headless {

StatusLog::~StatusLog() { ClearProgress(); }

void StatusLog::ClearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", out_);
  progressShown_ = false;
}

void StatusLog::Message(const QDateTime& now, const QString& text) {
  ClearProgress();
  // The last guard: whatever a message quotes, no password is printed.
  const QByteArray line = (now.toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + " " +
                           platform::RedactUrlPasswords(text) + "\n")
                              .toUtf8();
  std::fputs(line.constData(), out_);
  std::fflush(out_);
}

void StatusLog::Progress(const QDateTime& now, const QString& state) {
  const qint64 intervalMs = style_ == StatusStyle::Terminal ? 1000 : 60'000;
  if (lastProgress_.isValid() && lastProgress_.msecsTo(now) < intervalMs) return;
  lastProgress_ = now;
  if (style_ == StatusStyle::Log) return Message(now, state);
  ClearProgress();
  std::fputs(("\r" + platform::RedactUrlPasswords(state)).toUtf8().constData(), out_);
  std::fflush(out_);
  progressShown_ = true;
}

}  // namespace headless
