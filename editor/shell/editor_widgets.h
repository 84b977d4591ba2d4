#pragma once
// The editor window's controls, by the names the window's layout gives them.
// Created and owned by the main window (Qt parent/child); the subsystems get
// this table and wire the signals of their own controls.

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStatusBar;
class QTimer;
class QWidget;

namespace editor {

class ImageBox;

struct EditorWidgets {
  QWidget* window = nullptr;  // FrmMain

  // "Video Spooling"
  QGroupBox* General = nullptr;
  QPushButton* Initialize = nullptr;  // "Spool &Load"
  QPushButton* btnStart = nullptr;    // "&Play"
  QPushButton* Pause = nullptr;       // "P&ause"
  QPushButton* Back = nullptr;        // "&Back"
  QPushButton* NextFrame = nullptr;   // "&Next"
  QPushButton* btnStop = nullptr;     // "&Stop "
  QPushButton* Rewind = nullptr;      // "&Rewind"
  QPushButton* btnClose = nullptr;    // "Spool &Unload"
  QLabel* cframe = nullptr;           // "Current Frame:"
  QLabel* FrameNo = nullptr;          // frame counter

  // "Video Splicer"
  QGroupBox* Frame4 = nullptr;
  QCheckBox* CheckMotion = nullptr;  // "Motion Threshold"
  QSlider* SliderTrigger = nullptr;  // 0..255, 128
  QLabel* MotionDisplay = nullptr;
  QLabel* SCLabel1 = nullptr;        // "Splice Directory:"
  QLineEdit* txtSpliceDir = nullptr;
  QPushButton* Command1 = nullptr;   // "..."
  QListWidget* List1 = nullptr;
  QCheckBox* CheckDropThreshold = nullptr;  // "Drop on Theshold -2"
  QCheckBox* CheckDrop2sec = nullptr;       // "Drop 2 Seconds"
  QSlider* SliderDrop = nullptr;            // 2..9, 2

  // "Video Views"
  QGroupBox* Frame2 = nullptr;
  QWidget* Backdrop = nullptr;
  QWidget* video = nullptr;  // the video control's area
  QWidget* Picture_Motion = nullptr;
  ImageBox* Motion = nullptr;
  QWidget* Picture_Topoloy = nullptr;
  ImageBox* SobelMag = nullptr;  // Topology view
  QWidget* Picture1_Edge = nullptr;
  ImageBox* SobelFil = nullptr;  // Edge Filter view
  QWidget* Picture_theshold = nullptr;
  ImageBox* Threshold = nullptr;
  QLabel* SCLabel3 = nullptr;  // "Background Saturation"
  QSlider* SliderTopLow = nullptr;   // 0..128, 0
  QSlider* SliderTopHigh = nullptr;  // 129..255, 255
  QLabel* SCLabel4 = nullptr;  // "Foreground Intensity"
  QLabel* SCLabel2 = nullptr;  // "Threshold Luminance"
  QSlider* SliderThreshold = nullptr;  // 0..255, 128
  QPushButton* Command4 = nullptr;  // "..."
  QLabel* SCLabel5 = nullptr;       // "Output File:"
  QLineEdit* textParaFile = nullptr;
  QCheckBox* CheckM = nullptr;  // "Motion"
  QCheckBox* CheckF = nullptr;  // "Topology"
  QCheckBox* CheckE = nullptr;  // "Edge"
  QCheckBox* CheckT = nullptr;  // "Threshold"

  // "Snapshot:"
  QGroupBox* frSnapShot = nullptr;
  QWidget* PictDisplay = nullptr;
  ImageBox* SnapShot = nullptr;
  QPushButton* CopyImageButton = nullptr;  // "&Grab from Video"
  QPushButton* ToClipboard = nullptr;      // "Send tTo &Clipboard"
  QPushButton* SaveJPG = nullptr;          // "Save to &JPG"
  QPushButton* SaveBMP = nullptr;          // "Save to B&MP"

  QStatusBar* StatusBar1 = nullptr;
  QLabel* statusPanel1 = nullptr;  // panel 1 of StatusBar1

  QTimer* CaptureTimer = nullptr;  // 40 ms, disabled
  QTimer* TriggerTimer = nullptr;  // one shot, 2000 ms, disabled
};

}  // namespace editor
