#include "ui/panel_upload.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "ui/fonts.h"
#include "ui/tform1.h"

namespace quobin {

namespace {
constexpr int kMemo1Lines = 148;  // the listing memo starts with this many empty lines
}

UploadPanel::UploadPanel(TForm1& form, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelUpload"), QStringLiteral("PanelUpload"), parent),
      form_(form) {
  Place(this, 16, 24, 473, 337);
  Memo1 = MakeMemo(this, "Memo1", 16, 16, 441, 225, QString(kMemo1Lines - 1, QLatin1Char('\n')));
  Memo1->setFont(CourierFont(11));
  ProgressBar2 = MakeProgressBar(this, "ProgressBar2", 16, 256, 441, 17);
  Upload = MakeButton(this, "Upload", 16, 280, 121, 33, QStringLiteral("Hex-Datei laden"));
  Button7 = MakeButton(this, "Button7", 160, 280, 137, 33, QStringLiteral("Reload"));
  Edit6 = MakeEdit(this, "Edit6", 352, 288, 73, 21, QStringLiteral(" "));
}

}  // namespace quobin
