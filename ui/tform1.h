// The program's one window: the menu bar, the tab strip with the eight panels laid over one
// another, the two timers, and the start-up, port-menu and close steps.
#pragma once

#include <QMainWindow>
#include <QTabBar>
#include <array>

class QAction;
class QCloseEvent;
class QMenu;
class QTimer;

namespace quobin {

class ChipMenu;
class PanelFrame;
class StartPanel;
class UploadPanel;
class TerminalPanel;
class InterfacePanel;
class OsziPanel;
class ProgramPanel;
class FusesPanel;
class PortsPanel;

// A strip of tabs that owns no pages. The panels are its children and lie in the framed area
// under the tabs; which one shows is decided by TForm1::TabControl1Change. Only a click on a
// tab (or the keyboard, with the strip focused) selects one: the mouse wheel never does.
class TabStrip : public QTabBar {
  Q_OBJECT
 public:
  explicit TabStrip(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Every wheel event that a panel's control leaves unused comes up to the strip, which is
  // the parent of all eight panels; Qt's tab bar would step the tab with it, emptying the
  // terminal or stopping the board poll from a wheel turned over the circuit picture.
  void wheelEvent(QWheelEvent* event) override;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // Creates the window with all its controls and runs FormCreate, so the port is open and
  // the clock runs before the window is first shown.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // --- Menu bar --------------------------------------------------------------------------
  QMenuBar* MainMenu1;
  QMenu* Datei;
  QAction* quitItem;
  QMenu* COM1;  // the "COM" menu
  QAction* com1Item;
  QAction* com2Item;
  QAction* com3Item;
  QAction* com4Item;
  QAction* com5Item;
  QAction* com6Item;
  QAction* com7Item;
  QAction* com8Item;
  QAction* com9Item;
  // "Weitere …": one item per port the system has (COM10 and above among them), made anew
  // whenever it opens.
  QMenu* ComMore;
  ChipMenu* Chip1;  // the "Chip" menu
  QMenu* Hilfe1;
  QAction* aboutItem;

  // --- Tab strip and panels --------------------------------------------------------------
  TabStrip* TabControl1;
  StartPanel* PanelStart;
  UploadPanel* PanelUpload;
  TerminalPanel* PanelTerminal;
  InterfacePanel* PanelInterface;
  OsziPanel* PanelOszi;
  ProgramPanel* PanelProgram;
  FusesPanel* PanelFuses;
  PortsPanel* PanelPorts;

  // --- Timers ----------------------------------------------------------------------------
  QTimer* Timer1;  // 100 ms, terminal reception; off at creation
  QTimer* Timer2;  // 1000 ms, interface polling; on from creation

  // The COM items, COM1: to COM9: (index 0 to 8).
  std::array<QAction*, 9> ComItems() const;
  // All eight panels, in the order of the layout table.
  std::array<PanelFrame*, 8> Panels() const;

  // --- Handlers --------------------------------------------------------------------------
  // Start-up: reads the settings file, opens the port, starts the clock, sets the panels.
  void FormCreate();
  // Writes the settings file; the window then closes.
  void FormClose();
  // Closes the port and opens COM<PortNumber> at 9600 baud, ticks its item; 1 if it opened.
  int OpenSelectedPort();
  // What choosing COM item n does: PortNumber n, the port opened and its item ticked; PortNumber
  // 0 when it did not open. 1 if it opened. The port menu's handlers add only the run guard.
  int ChooseComItem(int n);
  // For a run that finds no port open, or the open one gone (an adapter plugged in or a board
  // started after the window opened it): the chosen port (ChosenPortNumber) chosen once more,
  // as its COM item chooses it. 1 if it opened now; 0, doing nothing, when none was chosen.
  int OpenChosenPortAgain();
  // Port n (1 to 256) chosen from the "COM" menu: the nine items and those of "Weitere …".
  void ComClick(int n);
  void Com11Click();
  void COM21Click();
  void COM31Click();
  void COM41Click();
  void COM51Click();
  void COM61Click();
  void COM71Click();
  void COM81Click();
  void COM91Click();
  void beenden1Click();
  void ber1Click();
  // Shows the panel of selection `index` (0, 1, 2, 6, 7) and switches the timers; any other
  // index does nothing.
  void TabControl1Change(int index);

  // The about box's one line.
  static QString AboutText();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  void BuildChipMenu();
  // The first steps of every run of the "Chip" menu, before its guard is taken.
  void PrepareChipRun();
  void ShowOnly(PanelFrame* shown);
  void UpdateComStatusTips();
  void FillComMore();

  int tabShown_ = 0;  // the tab whose panel the last handled change showed
};

}  // namespace quobin
