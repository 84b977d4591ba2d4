// The real driver dialogs on a fake camera, driven through their widgets:
// each control kind gets its widget, changes reach the device live,
// "Defaults" and Cancel put values back; the format and compression dialogs
// offer what they are given; the engine's modal dialogs accept with Return.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include "tests/capture/capture_test_support.h"
#include "tests/capture/fake_device_fixture.h"
#include "video/engine/capture/capture_format_dialog.h"
#include "video/engine/capture/compression_dialog.h"
#include "video/engine/capture/qt_capture_dialogs.h"
#include "video/engine/capture/source_controls_dialog.h"

namespace {

using namespace capture_test;
using namespace video::engine::capture;

// Looks a control's widget up by type and object name, with the id in decimal: kBrightness,
// 0x980900, is "control_9963776". A widget of another type gives null just as a missing one does,
// so the null check in the test also proves that each kind got the right widget.
template <typename W>
W* Find(QWidget& dialog, int controlId) {
  return dialog.findChild<W*>(QString("control_%1").arg(controlId));
}

// Asks the device and not the widget, so a change that stays in the dialog is noticed. The fake's
// ranges all start at 0, so -1 can only mean that the id is missing.
int DeviceValue(const CaptureDevice& device, int id) {
  for (const ControlInfo& c : device.Controls())
    if (c.id == id) return c.value;
  return -1;
}

TEST(SourceControlsDialog, ShowsEachControlKindAndAppliesChangesLive) {
  auto log = std::make_shared<FakeDeviceLog>();
  FakeCaptureDevice device(FakeCamera(), log);
  SourceControlsDialog dialog(device);

  auto* brightness = Find<QSlider>(dialog, kBrightness);
  auto* autoWhite = Find<QCheckBox>(dialog, kAutoWhite);
  auto* powerLine = Find<QComboBox>(dialog, kPowerLine);
  auto* gain = Find<QSlider>(dialog, kGain);
  ASSERT_TRUE(brightness && autoWhite && powerLine && gain);
  EXPECT_EQ(brightness->minimum(), 0);
  EXPECT_EQ(brightness->maximum(), 255);
  EXPECT_EQ(brightness->value(), 128);
  EXPECT_TRUE(autoWhite->isChecked());
  EXPECT_EQ(powerLine->count(), 3);
  // The menu starts at 0, so the value 1 is also the index of its second entry.
  EXPECT_EQ(powerLine->currentText(), "50 Hz");
  EXPECT_FALSE(gain->isEnabled()) << "inactive controls are greyed";
  EXPECT_TRUE(brightness->isEnabled());

  // The dialog is not accepted between these changes and the checks below, so the values must
  // reach the device as the widgets change.
  brightness->setValue(40);
  autoWhite->setChecked(false);
  powerLine->setCurrentIndex(2);
  EXPECT_EQ(DeviceValue(device, kBrightness), 40);
  EXPECT_EQ(DeviceValue(device, kAutoWhite), 0);
  EXPECT_EQ(DeviceValue(device, kPowerLine), 2);

  dialog.findChild<QPushButton*>("defaults")->click();
  // The slider is checked as well as the device, since the reset has to move the widgets too.
  EXPECT_EQ(brightness->value(), 128);
  EXPECT_EQ(DeviceValue(device, kBrightness), 128);
  EXPECT_EQ(DeviceValue(device, kAutoWhite), 1);
  EXPECT_EQ(DeviceValue(device, kPowerLine), 1);

  // Cancel puts back what the dialog found, not the defaults.
  device.SetControl(kBrightness, 90);
  SourceControlsDialog second(device);
  Find<QSlider>(second, kBrightness)->setValue(10);
  EXPECT_EQ(DeviceValue(device, kBrightness), 10);
  // The 90 set beforehand is neither the default 128 nor the 10 just chosen, so the check below
  // can tell a real restore from a reset to defaults.
  second.reject();
  EXPECT_EQ(DeviceValue(device, kBrightness), 90);
}

TEST(CaptureFormatDialog, SizesAndRatesFollowThePixelFormat) {
  const auto formats = FakeCamera().formats;
  CaptureFormatDialog dialog(formats, VideoFormat{"yuyv422", 320, 240, 15});
  auto* pixelFormat = dialog.findChild<QComboBox*>("pixelFormat");
  auto* frameSize = dialog.findChild<QComboBox*>("frameSize");
  auto* frameRate = dialog.findChild<QComboBox*>("frameRate");
  ASSERT_TRUE(pixelFormat && frameSize && frameRate);
  EXPECT_EQ(pixelFormat->count(), 2);
  EXPECT_EQ(frameSize->count(), 2);
  EXPECT_EQ(dialog.Chosen(), (VideoFormat{"yuyv422", 320, 240, 15}));

  // The change signal runs its slots before this call returns, so the other two boxes can be
  // checked without the event loop.
  pixelFormat->setCurrentIndex(1);
  EXPECT_EQ(frameSize->count(), 2);
  // Both formats have two sizes, so the count above would not reveal a stale list; the text does.
  EXPECT_EQ(frameSize->itemText(0), "1280 x 720");
  EXPECT_EQ(frameRate->count(), 1);
  frameSize->setCurrentIndex(1);
  // No rate was picked: 30 is the only one this format has, and the earlier 15 must not survive
  // the switch.
  EXPECT_EQ(dialog.Chosen(), (VideoFormat{"mjpeg", 640, 480, 30}));
}

TEST(CompressionDialog, QualityFollowsTheCodec) {
  const std::vector<VideoCodec> offered{VideoCodec::Mjpeg, VideoCodec::H264, VideoCodec::Ffv1};
  CompressionDialog dialog(offered, Compression{VideoCodec::Mjpeg, 4});
  auto* codec = dialog.findChild<QComboBox*>("codec");
  auto* quality = dialog.findChild<QSpinBox*>("quality");
  ASSERT_TRUE(codec && quality);
  EXPECT_EQ(codec->count(), 3);
  EXPECT_EQ(dialog.Chosen(), (Compression{VideoCodec::Mjpeg, 4}));
  codec->setCurrentIndex(1);
  EXPECT_EQ(quality->maximum(), 51);
  // The 4 chosen for Mjpeg is not carried over; the new codec starts from its own value, 23.
  EXPECT_EQ(dialog.Chosen(), (Compression{VideoCodec::H264, 23}));
  codec->setCurrentIndex(2);
  // FFV1 is lossless, so there is no quality to choose.
  EXPECT_FALSE(quality->isEnabled());
}

// Answers the next modal dialog: `prepare` sets its widgets, then Return
// presses its default button.
void AnswerNextDialog(std::function<void(QWidget&)> prepare) {
  // The call that opens the dialog blocks, so this must be armed before it; the timer then fires
  // inside the dialog's own event loop. prepare is captured by value because this function has
  // long returned by then.
  QTimer::singleShot(50, [prepare] {
    QWidget* dialog = QApplication::activeModalWidget();
    // No dialog is up yet, so try again in another 50 ms. This has no limit: it keeps rearming
    // until a modal dialog appears.
    if (!dialog) return AnswerNextDialog(prepare);
    prepare(*dialog);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent to the dialog itself and not to the focused child, which might use Return for something
    // else.
    QCoreApplication::sendEvent(dialog, &press);
  });
}

TEST(QtCaptureDialogs, ModalDialogsAcceptWithTheirDefaultButton) {
  video::engine::VideoEngine engine;
  engine.SetMode(0);
  auto catalog = std::make_unique<FakeCatalog>();
  catalog->Add(FakeCamera("First camera"));
  auto log = catalog->Add(FakeCamera("Second camera"));
  engine.SetCaptureCatalog(std::move(catalog));

  AnswerNextDialog([](QWidget& d) {
    auto* list = d.findChild<QListWidget*>("sources");
    EXPECT_EQ(list->currentRow(), 0) << "the first source is preselected";
    list->setCurrentRow(1);
  });
  ASSERT_TRUE(engine.SelectDriver()) << engine.LastError();
  ASSERT_TRUE(engine.Init()) << engine.LastError();

  AnswerNextDialog([](QWidget& d) {
    d.findChild<QComboBox*>("pixelFormat")->setCurrentIndex(1);
    d.findChild<QComboBox*>("frameSize")->setCurrentIndex(1);
  });
  ASSERT_TRUE(engine.ShowFormatDialog()) << engine.LastError();
  // The lock is declared after the engine and so is released before the engine is destroyed.
  std::lock_guard lock(log->mutex);
  ASSERT_FALSE(log->delivered.empty()) << "the chosen camera was opened";
  // Init had already opened the camera before the choice was made, so only the last delivered
  // format counts.
  EXPECT_EQ(log->delivered.back(), (VideoFormat{"mjpeg", 640, 480, 30}));
}

}  // namespace
