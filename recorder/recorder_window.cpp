/*
 * Builds the window from fixed pixel places and wires it up: button clicks and the control's
 * signals go to the camera_ and playback_ handlers, which are given this window as their panel.
 * The buttons sit in an array indexed by RecorderButton, and whether they are enabled is kept in
 * the widgets alone. Widgets must be built before anything is connected or a state is set, because
 * those steps use the widget pointers. The video area is only borrowed from the control, so each
 * use first tests that it is there.
 */
#include "recorder/recorder_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "recorder/recorder_art.h"
#include "video/video_control.h"

namespace recorder {

namespace {

constexpr int kLogoIntervalMs = 2000;

struct ButtonPlace {
  RecorderButton button;
  const char* caption;
  QRect geometry;
};

// In RecorderButton order, so buttons_[i] is button i.
constexpr std::array<ButtonPlace, kButtonCount> kButtonPlaces = {{
    {RecorderButton::SetDriver, "&Choose Camera", {136, 24, 137, 23}},
    {RecorderButton::cmdShowSource, "&Driver Config", {16, 64, 89, 23}},
    {RecorderButton::cmdShowFormat, "&Format", {128, 64, 57, 23}},
    {RecorderButton::cmdShowAudio, "&Audio", {208, 64, 57, 23}},
    {RecorderButton::cmdShowComp, "Co&mpressor", {296, 64, 81, 23}},
    {RecorderButton::Start, "&Start", {96, 136, 65, 23}},
    {RecorderButton::cmdStop, "Sto&p", {208, 136, 65, 23}},
    {RecorderButton::cmdInitfromfile, "&Load Video", {16, 232, 73, 23}},
    {RecorderButton::cmdRewind, "&Rewind", {176, 232, 73, 23}},
    {RecorderButton::cmdStartPb, "&Playback", {96, 232, 73, 23}},
    {RecorderButton::cmdStoppb, "St&op", {256, 232, 57, 23}},
    {RecorderButton::cmdClose, "&UnLoad Video", {320, 232, 89, 23}},
}};

// Checked at compile time because SetState matches buttons to EnabledButtons by index alone: two
// rows swapped here would enable the wrong buttons without any error.
constexpr bool InButtonOrder() {
  for (std::size_t i = 0; i < kButtonCount; ++i)
    if (static_cast<std::size_t>(kButtonPlaces[i].button) != i) return false;
  return true;
}
static_assert(InButtonOrder());

// Gives back the widget in its own type, so a new QLineEdit or QLabel can be placed and stored in
// one expression.
template <typename W>
W* Place(W* widget, const char* objectName, const QRect& geometry) {
  widget->setObjectName(objectName);
  widget->setGeometry(geometry);
  return widget;
}

// Places given in window coordinates, for a widget inside a group box.
QRect Within(const QWidget& group, const QRect& windowGeometry) {
  // Frame2 stands at (8, 3), so a label meant for (16, 99) in the window gets (8, 96) inside the
  // group.
  return windowGeometry.translated(-group.pos());
}

}  // namespace

// The handlers receive *this before any widget exists, so their constructors must not call back
// into the panel: the button pointers are still null. playback_ also takes camera_, which is why
// camera_ is declared before it.
RecorderWindow::RecorderWindow(video::VideoControl& video, const QString& skinFileName, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      video_(video),
      camera_(video, *this),
      playback_(video, *this, camera_) {
  setObjectName("frmMain");
  setWindowTitle("Tamblet");
  setWindowIcon(DrawWindowIcon());
  setFixedSize(765, 295);
  // The places are pixel-exact for an 8-point dialog font at 96 dpi; a larger
  // default font would clip the captions.
  QFont dialogFont("Liberation Sans");
  // 8 points at 96 dpi are 8 * 96 / 72 = 10.67, rounded to 11 pixels.
  dialogFont.setPixelSize(11);
  setFont(dialogFont);
  BuildWidgets();
  ConnectHandlers();

  // The result can be ignored, since Apply changes nothing when no sheet was loaded.
  skin_.Load(skinFileName);
  skin_.Apply(*this);
  SetState(RecorderState::Idle);
  SetVideoVisible(false);
  // The logo's time counts from here, though the tick can arrive only once the event loop runs.
  timer1_->start();
}

RecorderWindow::~RecorderWindow() {
  // The area belongs to the control; give it back before Qt deletes children.
  if (videoArea_) {
    // Without a parent the area becomes a top-level widget, so it is hidden first.
    videoArea_->hide();
    videoArea_->setParent(nullptr);
  }
}

void RecorderWindow::BuildWidgets() {
  // Creation order is stacking order: group boxes at the bottom, the logo
  // on top of everything.
  auto* frame2 = Place(new QGroupBox("Record", this), "Frame2", {8, 3, 409, 161});
  Place(new QLabel("FileName", frame2), "SCLabel1", Within(*frame2, {16, 99, 49, 25}));
  txtOutputFilename_ = Place(new QLineEdit(frame2), "txtOutputFilename", Within(*frame2, {64, 99, 297, 19}));

  auto* frame1 = Place(new QGroupBox("Play", this), "Frame1", {8, 168, 409, 97});
  Place(new QLabel("FileName", frame1), "SCLabel2", Within(*frame1, {16, 192, 49, 25}));
  // A child of the window, not of the group, so its place needs no conversion; being created after
  // Frame1 keeps it visible above the group.
  txtInputFilename_ = Place(new QLineEdit(this), "txtInputFilename", {72, 200, 289, 19});

  for (std::size_t i = 0; i < kButtonCount; ++i) {
    const ButtonPlace& place = kButtonPlaces[i];
    buttons_[i] = Place(new QPushButton(place.caption, this), ButtonObjectName(place.button), place.geometry);
    buttons_[i]->setAutoDefault(false);
  }

  auto* picture1 = Place(new QLabel(this), "Picture1", {424, 9, 337, 256});
  // A label does not paint its background by itself; without this the black set in the palette
  // would not show.
  picture1->setAutoFillBackground(true);
  QPalette black = picture1->palette();
  black.setColor(QPalette::Window, Qt::black);
  picture1->setPalette(black);

  // Without an area the black panel stays empty and the rest of the window works as usual.
  videoArea_ = video_.VideoArea();
  if (videoArea_) {
    // The parent comes first because setParent() moves a widget to (0, 0). At its place the area
    // leaves 7 to 9 pixels of the black panel showing around it.
    videoArea_->setParent(this);
    Place(videoArea_.data(), "VideoOCX", {432, 16, 320, 240});
  }

  auto* statusBar = Place(new QStatusBar(this), "StatusBar", {0, 274, 765, 21});
  statusBar->setSizeGripEnabled(false);
  statusPanel_ = new QLabel("Status", statusBar);
  statusPanel_->setObjectName("Panel1");
  statusBar->addWidget(statusPanel_, 1);

  // The picture is 371 x 95; a two-pixel frame makes the 375 x 99 box.
  picture2_ = Place(new QLabel(this), "Picture2", {192, 72, 375, 99});
  picture2_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  picture2_->setLineWidth(2);
  picture2_->setPixmap(DrawLogo());
  picture2_->raise();

  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(kLogoIntervalMs);
}

void RecorderWindow::ConnectHandlers() {
  using B = RecorderButton;
  // Binds a button to a member function of either handler, dropping the bool that clicked carries.
  // The target is captured as a pointer, which holds because both handlers are members of this
  // window.
  const auto on = [this](B button, auto handler, auto* target) {
    connect(buttons_[static_cast<std::size_t>(button)], &QPushButton::clicked, this,
            [target, handler] { (target->*handler)(); });
  };
  on(B::SetDriver, &CameraRecording::OnSetDriverClick, &camera_);
  on(B::cmdShowSource, &CameraRecording::OnShowSourceClick, &camera_);
  on(B::cmdShowFormat, &CameraRecording::OnShowFormatClick, &camera_);
  on(B::cmdShowAudio, &CameraRecording::OnShowAudioClick, &camera_);
  on(B::cmdShowComp, &CameraRecording::OnShowCompClick, &camera_);
  on(B::Start, &CameraRecording::OnStartClick, &camera_);
  on(B::cmdStop, &CameraRecording::OnStopClick, &camera_);
  on(B::cmdInitfromfile, &FilePlayback::OnInitFromFileClick, &playback_);
  on(B::cmdStartPb, &FilePlayback::OnStartPbClick, &playback_);
  on(B::cmdStoppb, &FilePlayback::OnStopPbClick, &playback_);
  on(B::cmdRewind, &FilePlayback::OnRewindClick, &playback_);
  on(B::cmdClose, &FilePlayback::OnCloseClick, &playback_);
  // The window is the context object of these connections, so they end with it while the control
  // lives on.
  connect(&video_, &video::VideoControl::Event13, this, [this] { playback_.OnEvent13(); });
  connect(&video_, &video::VideoControl::RecordingEnded, this,
          [this](std::int32_t code) { camera_.OnRecordingEnded(code); });
  connect(timer1_, &QTimer::timeout, this, &RecorderWindow::OnTimer1Tick);
}

void RecorderWindow::OnTimer1Tick() {
  picture2_->hide();
  // The timer repeats by default; stopping it makes the first tick the last.
  timer1_->stop();
}

void RecorderWindow::SetState(RecorderState state) {
  const ButtonSet enabled = EnabledButtons(state);
  for (std::size_t i = 0; i < kButtonCount; ++i) buttons_[i]->setEnabled(enabled[i]);
}

// Changes one button outside the state table, so the resulting set may match no state until the
// next SetState.
void RecorderWindow::SetButtonEnabled(RecorderButton button, bool enabled) {
  buttons_[static_cast<std::size_t>(button)]->setEnabled(enabled);
}

void RecorderWindow::SetVideoVisible(bool visible) {
  if (videoArea_) videoArea_->setVisible(visible);
}

void RecorderWindow::ShowStatus(const QString& text) { statusPanel_->setText(text); }

QString RecorderWindow::OutputFileName() const { return txtOutputFilename_->text(); }
QString RecorderWindow::InputFileName() const { return txtInputFilename_->text(); }
QString RecorderWindow::StatusText() const { return statusPanel_->text(); }

// Read back from the widgets, so it includes changes made by SetButtonEnabled. A disabled window
// gives an empty set, because isEnabled() also depends on the parent.
ButtonSet RecorderWindow::EnabledSet() const {
  ButtonSet enabled{};
  for (std::size_t i = 0; i < kButtonCount; ++i) enabled[i] = buttons_[i]->isEnabled();
  return enabled;
}

}  // namespace recorder
