#include "ui/panel_terminal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "ui/tform1.h"

namespace quobin {

TerminalPanel::TerminalPanel(TForm1& form, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelTerminal"), QStringLiteral(" "), parent), form_(form) {
  Place(this, 8, 32, 473, 305);
  Label8 = MakeLabel(this, "Label8", 16, 4, QStringLiteral("Bytes senden"), 11);
  Label9 = MakeLabel(this, "Label9", 112, 4, QStringLiteral("Bytes empfangen"), 11);
  Label10 = MakeLabel(this, "Label10", 16, 156, QStringLiteral("Text senden"), 11);
  Label11 = MakeLabel(this, "Label11", 224, 156, QStringLiteral("Text empfangen"), 11);
  MemoBinOut = MakeMemo(this, "MemoBinOut", 16, 24, 81, 121, QString());
  MemoBinIn = MakeMemo(this, "MemoBinIn", 112, 24, 273, 121, QStringLiteral("MemoBinIn"), true);
  MemoTextOut = MakeMemo(this, "MemoTextOut", 16, 176, 185, 121, QString());
  MemoTextIn = MakeMemo(this, "MemoTextIn", 216, 176, 169, 121, QStringLiteral("MemoTextIn"), true);
  BaudSel = new QComboBox(this);
  BaudSel->setObjectName(QStringLiteral("BaudSel"));
  BaudSel->setEditable(true);
  BaudSel->setInsertPolicy(QComboBox::NoInsert);
  BaudSel->addItems({QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("1200"),
                     QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                     QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("115200")});
  BaudSel->setCurrentIndex(-1);
  BaudSel->setEditText(QStringLiteral("1200"));
  Place(BaudSel, 400, 36, 57, 21);
  Label2 = MakeLabel(this, "Label2", 400, 65, QStringLiteral("Baud"), 13);
  DTRsel = MakeCheckBox(this, "DTRsel", 400, 112, 57, 17, QStringLiteral("DTR"), false, 13);
  RTSsel = MakeCheckBox(this, "RTSsel", 400, 152, 57, 17, QStringLiteral("RTS"), true, 13);
  TXDsel = MakeCheckBox(this, "TXDsel", 400, 184, 57, 17, QStringLiteral("TXD"), false, 13);
  CTSin = MakeCheckBox(this, "CTSin", 400, 216, 57, 17, QStringLiteral("CTS"), false, 13);
  Clear = MakeButton(this, "Clear", 392, 240, 73, 25, QStringLiteral("Clear"));
}

}  // namespace quobin
