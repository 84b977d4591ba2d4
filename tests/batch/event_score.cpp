#include "tests/batch/event_score.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>

namespace batch::labelled {

Score ScoreEvents(const std::vector<TrueEvent>& truth, const std::vector<FoundEvent>& found) {
  Score score;
  score.trueEvents = static_cast<int>(truth.size());
  std::vector<bool> used(found.size(), false);
  long long errorSum = 0, endErrorSum = 0;
  const auto overlaps = [](const FoundEvent& f, const TrueEvent& t) {
    return f.startFrame < t.endFrame && f.endFrame > t.startFrame;
  };
  for (const TrueEvent& t : truth) {
    bool first = true;
    int pieces = 0;
    int lastEnd = 0;
    bool alone = true;
    for (const FoundEvent& f : found) {
      if (!overlaps(f, t)) continue;
      ++pieces;
      lastEnd = f.endFrame;
      for (const TrueEvent& other : truth)
        if (&other != &t && overlaps(f, other)) alone = false;
    }
    if (pieces == 1 && alone) ++score.ownEvents;
    if (pieces > 0) {
      const int endError = std::abs(lastEnd - t.endFrame);
      score.worstEndError = std::max(score.worstEndError, endError);
      endErrorSum += endError;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      const FoundEvent& f = found[i];
      if (f.startFrame >= t.endFrame || f.endFrame <= t.startFrame) continue;
      used[i] = true;
      if (!first) {
        ++score.extraPieces;
        continue;
      }
      first = false;
      ++score.found;
      const int error = f.startFrame - t.startFrame;
      score.worstStartError = std::max(score.worstStartError, std::abs(error));
      errorSum += std::abs(error);
      score.notes.push_back("true " + std::to_string(t.startFrame) + "-" + std::to_string(t.endFrame) + " found " +
                            std::to_string(f.startFrame) + "-" + std::to_string(f.endFrame) + " (start " +
                            (error >= 0 ? "+" : "") + std::to_string(error) + ")");
    }
    if (first) {
      ++score.missed;
      score.notes.push_back("missed " + std::to_string(t.startFrame) + "-" + std::to_string(t.endFrame));
    }
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (used[i]) continue;
    ++score.falseEvents;
    score.notes.push_back("false " + std::to_string(found[i].startFrame) + "-" + std::to_string(found[i].endFrame));
  }
  score.meanStartError = score.found > 0 ? static_cast<double>(errorSum) / score.found : 0.0;
  score.meanEndError = score.found > 0 ? static_cast<double>(endErrorSum) / score.found : 0.0;
  return score;
}

FrameScore ScoreFrames(const std::vector<TrueEvent>& truth, const std::vector<FoundEvent>& found, int frames) {
  std::vector<char> isTrue(static_cast<std::size_t>(frames), 0), flagged(static_cast<std::size_t>(frames), 0);
  for (const TrueEvent& t : truth)
    for (int i = std::max(0, t.startFrame); i < std::min(frames, t.endFrame); ++i) isTrue[static_cast<std::size_t>(i)] = 1;
  for (const FoundEvent& f : found)
    for (int i = std::max(0, f.startFrame); i < std::min(frames, f.endFrame); ++i) flagged[static_cast<std::size_t>(i)] = 1;
  FrameScore score;
  for (int i = 0; i < frames; ++i) {
    const bool t = isTrue[static_cast<std::size_t>(i)] != 0, f = flagged[static_cast<std::size_t>(i)] != 0;
    score.trueFrames += t;
    score.flaggedFrames += f;
    score.bothFrames += t && f;
    score.quietFrames += !t;
  }
  return score;
}

bool ReadReportEvents(const std::string& reportPath, const std::string& fileName, std::vector<FoundEvent>* events,
                      std::string* error) {
  QFile file(QString::fromStdString(reportPath));
  if (!file.open(QIODevice::ReadOnly)) {
    *error = "cannot read " + reportPath;
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  // A parse failure yields a null document, so this one test covers it too.
  if (!document.isObject()) {
    *error = reportPath + " is not a JSON report: " + parseError.errorString().toStdString();
    return false;
  }
  events->clear();
  for (const QJsonValue& value : document.object().value("events").toArray()) {
    const QJsonObject event = value.toObject();
    // Only the last path component is compared, so recordings of one name in different folders are
    // pooled.
    if (QFileInfo(event.value("file").toString()).fileName().toStdString() != fileName) continue;
    events->push_back({event.value("start_frame").toInt(), event.value("end_frame").toInt()});
  }
  return true;
}

}  // namespace batch::labelled
