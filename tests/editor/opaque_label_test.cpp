// A label that paints its parent's background itself looks exactly like a
// plain label in the same place, before and after its text changes.
#include <gtest/gtest.h>

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "editor/shell/opaque_label.h"

namespace editor::test {
namespace {

void LooksLikeAPlainLabel(const QFont* font) {
  QWidget window;
  if (font != nullptr) window.setFont(*font);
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
  // Every digit and the pairs the counter and the read-out bring, kerning
  // pairs that must not be drawn side by side, and text the label lays out
  // itself.
  const QString texts[] = {QString("1/250"),      QString("17/250"),       QString("0123456789/"),
                           QString("9876543210"), QString(" Motion = 42"), QString(" Motion = 117 / 128"),
                           QString("AVAToWaYo"),  QString("Tr\u00e9s f\u00ee"), QString("<b>42</b>"),
                           QString("a\u0301b"),  QString()};
  for (const QString& text : texts) {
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

TEST(OpaqueLabel, LooksLikeAPlainLabelInsideAGroupBox) {
  {
    SCOPED_TRACE("the application's font");
    LooksLikeAPlainLabel(nullptr);
  }
  SCOPED_TRACE("the editor's font");
  QFont editorFont(QStringLiteral("Liberation Sans"));
  editorFont.setStyleHint(QFont::SansSerif);
  editorFont.setPixelSize(11);
  LooksLikeAPlainLabel(&editorFont);
}

}  // namespace
}  // namespace editor::test
