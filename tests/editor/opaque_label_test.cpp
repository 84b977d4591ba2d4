// A label that paints its parent's background itself looks exactly like a
// plain label in the same place, before and after its text changes.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "editor/shell/opaque_label.h"

namespace editor::test {
namespace {

TEST(OpaqueLabel, LooksLikeAPlainLabelInsideAGroupBox) {
  QWidget window;
  window.resize(300, 120);
  auto* plainBox = new QGroupBox("Video Spooling", &window);
  plainBox->setGeometry(0, 0, 140, 100);
  auto* opaqueBox = new QGroupBox("Video Spooling", &window);
  opaqueBox->setGeometry(150, 0, 140, 100);
  auto* plain = new QLabel(plainBox);
  auto* opaque = new OpaqueLabel(QString(), opaqueBox);
  for (QLabel* label : {plain, static_cast<QLabel*>(opaque)}) label->setGeometry(6, 60, 105, 17);
  window.show();

  // What the screen shows: the window's backing store after the labels alone
  // were repainted.
  auto onScreen = [&](QWidget* box) {
    return window.screen()->grabWindow(window.winId()).toImage().copy(box->geometry());
  };
  for (const QString& text : {QString("1/250"), QString("17/250"), QString()}) {
    SCOPED_TRACE(text.toStdString());
    plain->setText(text);
    opaque->setText(text);
    plain->repaint();
    opaque->repaint();
    EXPECT_EQ(onScreen(opaqueBox), onScreen(plainBox));
    EXPECT_EQ(opaqueBox->grab().toImage(), plainBox->grab().toImage());
  }
  for (QWidget* box : {static_cast<QWidget*>(plainBox), static_cast<QWidget*>(opaqueBox)}) box->setEnabled(false);
  plain->setText("2/250");
  opaque->setText("2/250");
  plain->repaint();
  opaque->repaint();
  EXPECT_EQ(onScreen(opaqueBox), onScreen(plainBox)) << "a disabled group box";
}

}  // namespace
}  // namespace editor::test
