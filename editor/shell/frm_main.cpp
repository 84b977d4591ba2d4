/*
 * Builds the editor's main window, creates the subsystems behind it and ties their lifetimes
 * together. The constructor fills one table of widgets, hands it to the objects that work on those
 * widgets, wires the signals once their handlers exist, shows the splash if asked, and then puts
 * the controls into their start state. After that, control runs from the widgets' signals through
 * the coordinator, while the window itself handles just the Enter key and closing. Closing first
 * bars further handlers, then finishes a running splice, then closes the video control; the
 * destructor later releases the subsystems in the reverse of their creation order.
 */
#include "editor/shell/frm_main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include "editor/analysis/frame_pipeline.h"
#include "editor/analysis/view_recorder.h"
#include "editor/shell/editor_panel.h"
#include "editor/shell/frame_coordinator.h"
#include "editor/shell/image_box.h"
#include "editor/shell/opaque_label.h"
#include "editor/shell/skin_engine.h"
#include "editor/shell/spool_player.h"
#include "editor/snapshot/snapshot.h"
#include "editor/splicer/motion_splicer.h"

namespace editor {

namespace {

// A repeating interval, giving at most 25 playback ticks a second; a tick dropped during an
// analysis is made up for by the next one.
constexpr int kCaptureTimerMs = 40;
constexpr int kTriggerTimerMs = 2000;
// The layout's places are made for a small dialog font of about this height.
constexpr int kFontPixelSize = 11;
// One line of the 11-pixel font with a pixel to spare; Label uses it to decide on wrapping.
constexpr int kLineHeightPx = 12;

// Returns the widget with its own type, so the factories below can create, name, place and store
// it in one expression. The geometry is relative to the widget's parent, which must therefore be
// set beforehand.
template <class T>
T* Place(T* widget, const char* name, QRect geometry) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  return Place(new QGroupBox(caption, parent), name, geometry);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  auto* button = Place(new QPushButton(caption, parent), name, geometry);
  // Only the window's default button takes Enter; see FrmMain::keyPressEvent.
  button->setAutoDefault(false);
  return button;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  return Place(new QCheckBox(caption, parent), name, geometry);
}

// The skinned labels: plain text, wrapped where the label is two lines high.
QLabel* Label(QLabel* label, const char* name, QRect geometry) {
  // Takes a finished label so that an OpaqueLabel can go through the same set-up as a plain one;
  // the overload below creates the plain kind.
  Place(label, name, geometry);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Wraps from 24 pixels up: "Threshold Luminance" at 25 breaks into two lines, while "Current
  // Frame:" at 17 stays on one.
  label->setWordWrap(geometry.height() >= 2 * kLineHeightPx);
  return label;
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  return Label(new QLabel(caption, parent), name, geometry);
}

QLineEdit* TextBox(QWidget* parent, const char* name, QRect geometry) {
  return Place(new QLineEdit(parent), name, geometry);
}

QSlider* Slider(QWidget* parent, const char* name, QRect geometry, int minimum, int maximum, int start) {
  auto* slider = Place(new QSlider(Qt::Horizontal, parent), name, geometry);
  // The range must come before the value. A new QSlider runs from 0 to 99, so a start of 128 set
  // first would be clamped to 99.
  slider->setRange(minimum, maximum);
  slider->setValue(start);
  return slider;
}

// A black picture box with a sunken border.
QFrame* PictureBox(QWidget* parent, const char* name, QRect geometry) {
  auto* box = Place(new QFrame(parent), name, geometry);
  box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Without this the frame does not fill its own background, and the black set below would not
  // show.
  box->setAutoFillBackground(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Window, Qt::black);
  box->setPalette(palette);
  return box;
}

ImageBox* Image(QWidget* parent, const char* name, QRect geometry) {
  return Place(new ImageBox(parent), name, geometry);
}

}  // namespace

// CustomizeWindowHint drops the default title bar buttons, leaving those listed; there is no
// maximise button, which suits the fixed size. The order of the body matters: each object is built
// from references to ones made before it, so a new subsystem belongs after everything it takes.
FrmMain::FrmMain(video::VideoControl& video, video::ImageTools& tools, EditorDialogs& dialogs,
                 FrmMainOptions options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      video_(video),
      options_(std::move(options)) {
  // Start-up, step 1: the skin engine.
  skin_ = std::make_unique<SkinEngine>(options_.programFolder);
  skin_->SetOption(2);
  skin_->SetVariant(1);

  // Step 2: the window and its controls, the skin, the window-level values.
  BuildControls();
  // Comes after BuildControls so that the window already has its children when the skin is
  // applied. The splash does not exist yet and gets its own ApplyTo.
  skin_->Load(QStringLiteral("Brellmor.skf"));
  skin_->ApplyTo(*this);
  video_.SetMode(video::kFileMode);

  // Handles whatever is waiting, including clicks, timer ticks and the window's close event. State
  // may have changed when it returns, which is why FrameCoordinator::Yield checks the closed flag
  // and the spool number afterwards.
  services_.Yield = [] { QCoreApplication::processEvents(); };
  // Uses repaint rather than update, so the window is painted before the call returns instead of
  // at the next pass of the event loop.
  services_.Repaint = [this] { repaint(); };
  // Dereferences the status label, so BuildControls must have run.
  messages_ = std::make_unique<Messages>(*widgets_.statusPanel1, video_, options_.programFolder);
  groups_ = std::make_unique<ControlGroups>(widgets_);
  player_ = std::make_unique<SpoolPlayer>(video_, widgets_, *groups_, *messages_, services_);
  panel_ = std::make_unique<EditorPanel>(widgets_, *groups_, *messages_, services_, player_->Images());
  // Can be set only now that the panel exists. The coordinator holds services_ by reference and
  // reaches the panel's changed views through this entry.
  services_.RepaintViews = [this] { panel_->RepaintChangedViews(); };
  recorder_ = std::make_unique<ViewRecorder>(video_, *panel_);
  splicer_ = std::make_unique<MotionSplicer>(video_, *panel_);
  pipeline_ = std::make_unique<FramePipeline>(video_, tools);
  snapshot_ = std::make_unique<Snapshot>(video_, tools, *panel_);
  coordinator_ = std::make_unique<FrameCoordinator>(*player_, *pipeline_, *splicer_, *recorder_, *snapshot_, *panel_,
                                                    services_);
  // Comes last because the signals lead to handlers of the objects created above.
  panel_->Connect(*coordinator_, *splicer_, *recorder_, *snapshot_, dialogs, video_);

  // Step 3.
  video_.SetMode(video::kFileMode);
  video_.Option16(false);

  // Step 4: the splash, modal; start-up waits until it has closed.
  hide();
  // exec runs its own event loop and returns once the splash has closed. onSplash has to be called
  // before it, as that is the last moment the caller can reach the splash before it blocks.
  if (options_.splash == SplashMode::Modal) {
    FrmSplash splash(options_.splashIntervalMs);
    skin_->ApplyTo(splash);
    if (options_.onSplash) options_.onSplash(splash);
    splash.exec();
  }

  // Steps 5 and 6.
  CentreOnScreen();
  show();
  StartUpState();
}

FrmMain::~FrmMain() {
  // The video area belongs to the video control: hand it back before the
  // window deletes its children.
  if (widgets_.video) widgets_.video->setParent(nullptr);
  // The video control outlives the window: its events must not reach the
  // subsystems released below.
  QObject::disconnect(&video_, nullptr, this, nullptr);
  // The subsystems hold references to the panel and the player; the
  // coordinator holds references to them all.
  coordinator_.reset();
  // From here on the exact reverse of creation. The panel goes before the player because it keeps
  // a reference to the player's image handles.
  snapshot_.reset();
  pipeline_.reset();
  splicer_.reset();
  recorder_.reset();
  panel_.reset();
  player_.reset();
}

// Fills widgets_, which the constructor then passes on by reference. Qt's parent and child
// ownership deletes the controls, so the table's pointers are never deleted by hand. Positions
// count from the enclosing group or picture box, not from the window.
void FrmMain::BuildControls() {
  EditorWidgets& w = widgets_;
  w.window = this;
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QStringLiteral("Lindquay"));
  setFixedSize(kClientWidth, kClientHeight);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  // Sized in pixels, not points, so the text keeps its proportion to the fixed pixel layout
  // whatever the screen's resolution setting.
  font.setPixelSize(kFontPixelSize);
  setFont(font);

  // "Video Spooling"
  w.General = Frame(this, "General", QStringLiteral("Video Spooling"), {8, 8, 121, 321});
  w.Initialize = Button(w.General, "Initialize", QStringLiteral("Spool &Load"), {16, 16, 89, 23});
  w.btnStart = Button(w.General, "btnStart", QStringLiteral("&Play"), {16, 48, 89, 23});
  w.Pause = Button(w.General, "Pause", QStringLiteral("P&ause"), {16, 96, 89, 23});
  w.Back = Button(w.General, "Back", QStringLiteral("&Back"), {16, 128, 41, 23});
  w.NextFrame = Button(w.General, "NextFrame", QStringLiteral("&Next"), {64, 128, 41, 23});
  w.btnStop = Button(w.General, "btnStop", QStringLiteral("&Stop "), {16, 160, 89, 23});
  w.Rewind = Button(w.General, "Rewind", QStringLiteral("&Rewind"), {16, 208, 89, 23});
  w.btnClose = Button(w.General, "btnClose", QStringLiteral("Spool &Unload"), {16, 240, 89, 23});
  w.cframe = Label(w.General, "cframe", QStringLiteral("Current Frame:"), {16, 272, 89, 17});
  w.FrameNo = Label(new OpaqueLabel(QString(), w.General), "FrameNo", {8, 296, 105, 17});
  w.Initialize->setDefault(true);

  // "Video Splicer"
  w.Frame4 = Frame(this, "Frame4", QStringLiteral("Video Splicer"), {136, 8, 145, 321});
  w.CheckMotion = CheckBox(w.Frame4, "CheckMotion", QStringLiteral("Motion Threshold"), {8, 16, 121, 17});
  w.SliderTrigger = Slider(w.Frame4, "SliderTrigger", {8, 40, 129, 25}, 0, 255, 128);
  w.MotionDisplay = Label(new OpaqueLabel(QString(), w.Frame4), "MotionDisplay", {16, 72, 113, 17});
  w.SCLabel1 = Label(w.Frame4, "SCLabel1", QStringLiteral("Splice Directory:"), {8, 96, 89, 25});
  w.txtSpliceDir = TextBox(w.Frame4, "txtSpliceDir", {8, 112, 97, 19});
  w.Command1 = Button(w.Frame4, "Command1", QStringLiteral("..."), {112, 100, 25, 23});
  w.List1 = Place(new QListWidget(w.Frame4), "List1", {8, 136, 129, 108});
  {
    QPalette palette = w.List1->palette();
    // A list fills its area with the Base colour; taking the Button colour makes it blend with the
    // window's face instead of looking like an entry field.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    w.List1->setPalette(palette);
  }
  w.CheckDropThreshold =
      CheckBox(w.Frame4, "CheckDropThreshold", QStringLiteral("Drop on Theshold -2"), {8, 256, 121, 17});
  w.CheckDrop2sec = CheckBox(w.Frame4, "CheckDrop2sec", QStringLiteral("Drop 2 Seconds"), {8, 272, 129, 17});
  w.SliderDrop = Slider(w.Frame4, "SliderDrop", {8, 288, 129, 25}, 2, 9, 2);

  // "Video Views"
  w.Frame2 = Frame(this, "Frame2", QStringLiteral("Video Views"), {288, 8, 690, 449});
  w.Backdrop = PictureBox(w.Frame2, "Backdrop", {8, 16, 337, 249});
  // Borrowed from the video control, not created here. As a child of this window it would be
  // deleted with it, so the destructor has to detach it.
  w.video = video_.VideoArea();
  w.video->setParent(w.Frame2);
  Place(w.video, "video", {16, 20, 320, 240});
  // The area lies inside Backdrop, with 8 pixels free on the left and 4 at the top, and both share
  // a parent; it must be stacked above or the black box would cover it.
  w.video->raise();
  w.Picture_Motion = PictureBox(w.Frame2, "Picture_Motion", {347, 16, 337, 249});
  w.Motion = Image(w.Picture_Motion, "Motion", {5, 1, 320, 240});
  w.Picture_Topoloy = PictureBox(w.Frame2, "Picture_Topoloy", {8, 272, 163, 137});
  w.SobelMag = Image(w.Picture_Topoloy, "SobelMag", {3, 7, 153, 120});
  w.Picture1_Edge = PictureBox(w.Frame2, "Picture1_Edge", {264, 272, 163, 137});
  w.SobelFil = Image(w.Picture1_Edge, "SobelFil", {3, 7, 153, 120});
  w.Picture_theshold = PictureBox(w.Frame2, "Picture_theshold", {521, 272, 163, 137});
  w.Threshold = Image(w.Picture_theshold, "Threshold", {3, 7, 153, 120});
  w.SCLabel3 = Label(w.Frame2, "SCLabel3", QStringLiteral("Background Saturation"), {176, 272, 81, 33});
  // The two ranges meet without overlapping, 0 to 128 here and 129 to 255 below, so the low value
  // stays under the high one wherever the sliders stand.
  w.SliderTopLow = Slider(w.Frame2, "SliderTopLow", {173, 304, 89, 25}, 0, 128, 0);
  w.SliderTopHigh = Slider(w.Frame2, "SliderTopHigh", {173, 344, 89, 25}, 129, 255, 255);
  w.SCLabel4 = Label(w.Frame2, "SCLabel4", QStringLiteral("Foreground Intensity"), {184, 376, 65, 33});
  w.SCLabel2 = Label(w.Frame2, "SCLabel2", QStringLiteral("Threshold Luminance"), {440, 304, 73, 25});
  w.SliderThreshold = Slider(w.Frame2, "SliderThreshold", {428, 336, 89, 25}, 0, 255, 128);
  w.Command4 = Button(w.Frame2, "Command4", QStringLiteral("..."), {16, 416, 25, 23});
  w.SCLabel5 = Label(w.Frame2, "SCLabel5", QStringLiteral("Output File:"), {48, 420, 57, 17});
  w.textParaFile = TextBox(w.Frame2, "textParaFile", {112, 416, 273, 23});
  w.CheckM = CheckBox(w.Frame2, "CheckM", QStringLiteral("Motion"), {392, 420, 57, 17});
  w.CheckF = CheckBox(w.Frame2, "CheckF", QStringLiteral("Topology"), {464, 420, 65, 17});
  w.CheckE = CheckBox(w.Frame2, "CheckE", QStringLiteral("Edge"), {544, 420, 49, 17});
  w.CheckT = CheckBox(w.Frame2, "CheckT", QStringLiteral("Threshold"), {608, 420, 73, 17});

  // "Snapshot:"
  w.frSnapShot = Frame(this, "frSnapShot", QStringLiteral("Snapshot:"), {8, 328, 273, 129});
  w.PictDisplay = PictureBox(w.frSnapShot, "PictDisplay", {8, 16, 105, 105});
  w.SnapShot = Image(w.PictDisplay, "SnapShot", {0, 0, 105, 105});
  w.CopyImageButton = Button(w.frSnapShot, "CopyImageButton", QStringLiteral("&Grab from Video"), {128, 16, 129, 23});
  w.ToClipboard = Button(w.frSnapShot, "ToClipboard", QStringLiteral("Send tTo &Clipboard"), {128, 42, 129, 23});
  w.SaveJPG = Button(w.frSnapShot, "SaveJPG", QStringLiteral("Save to &JPG"), {128, 69, 129, 23});
  w.SaveBMP = Button(w.frSnapShot, "SaveBMP", QStringLiteral("Save to B&MP"), {128, 96, 129, 23});

  w.StatusBar1 = Place(new QStatusBar(this), "StatusBar1", {0, 459, 983, 25});
  w.StatusBar1->setSizeGripEnabled(false);
  w.statusPanel1 = new QLabel(w.StatusBar1);
  w.statusPanel1->setObjectName(QStringLiteral("statusPanel1"));
  // Keeps text containing markup characters, such as a file name with "<", from being read as rich
  // text.
  w.statusPanel1->setTextFormat(Qt::PlainText);
  w.StatusBar1->addWidget(w.statusPanel1, 1);

  w.CaptureTimer = new QTimer(this);
  w.CaptureTimer->setObjectName(QStringLiteral("CaptureTimer"));
  w.CaptureTimer->setInterval(kCaptureTimerMs);
  w.TriggerTimer = new QTimer(this);
  w.TriggerTimer->setObjectName(QStringLiteral("TriggerTimer"));
  // Fires once per start and then stays idle until started again, unlike CaptureTimer, which
  // repeats until stopped.
  w.TriggerTimer->setSingleShot(true);
  w.TriggerTimer->setInterval(kTriggerTimerMs);
}

// Runs after Connect, so the controls are already wired while they are being set. The calls for
// whole groups come before the settings of single controls in them, so that Initialize and
// CheckMotion end up enabled whatever the group call did.
void FrmMain::StartUpState() {
  EditorWidgets& w = widgets_;
  ControlGroups& g = *groups_;
  g.SetUpSpoolControl(false);
  g.SetUpFrameControl(false);
  w.Initialize->setEnabled(true);
  w.CheckM->setChecked(true);
  w.CheckE->setChecked(false);
  w.CheckF->setChecked(false);
  w.CheckT->setChecked(false);
  g.SetUpOutput(true);
  g.SetUpSplicer(false);
  g.SetUpGrab(false);
  w.CheckMotion->setChecked(false);
  w.CheckMotion->setEnabled(true);
  w.CheckDropThreshold->setChecked(false);
  w.CheckDrop2sec->setChecked(true);
  w.TriggerTimer->stop();
  w.CaptureTimer->stop();
}

void FrmMain::CentreOnScreen() {
  // The available area leaves out task bars. With 1920 by 1040 free at the origin and a 983 by 484
  // window, the centres are (959, 519) and (491, 241), so the window moves to (468, 278). Without
  // a screen it stays where it is.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void FrmMain::keyPressEvent(QKeyEvent* event) {
  // Enter presses the default button, wherever the focus is, unless the
  // focused control used the key itself.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A plain QWidget, unlike a QDialog, does not press its default button on Enter, so the window
    // does it here. Both the main and the keypad key count.
    widgets_.Initialize->click();  // does nothing while the button is disabled
    return;
  }
  QWidget::keyPressEvent(event);
}

void FrmMain::closeEvent(QCloseEvent* event) {
  event->accept();
  if (closed_) return;  // the window closes once; Close is called once
  // Set before any other work, so a second close event arriving during the steps below returns at
  // once.
  closed_ = true;
  // No handler of the editor runs after this one.
  widgets_.CaptureTimer->stop();
  widgets_.TriggerTimer->stop();
  // The close event can arrive inside an analysis that is yielding; after this call that analysis
  // gets false from its Yield and gives its frame up.
  coordinator_->Shutdown();
  // Before Close: ending a running splice reads the spool's current frame.
  splicer_->FinishOnExit();
  // A failed Close is reported but does not keep the application running; quit follows either way.
  if (!video_.Close()) messages_->ShowError();
  QCoreApplication::quit();
}

}  // namespace editor
