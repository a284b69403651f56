// quobin-screenshot [--check-layout] DIR [Qt options]: saves a PNG of the window with each of its
// eight panels shown in turn into DIR. No serial device is opened: every port name leads
// nowhere. With --check-layout each picture's widgets are also checked for text their control
// cuts off and for controls on top of each other (gui/layout_check.h); the faults go to the
// standard error output and the exit status is 3. Qt's own options (-platform windows) are
// taken by Qt.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <memory>

#include "gui/layout_check.h"
#include "serial/port.h"
#include "ui/panel_frame.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
  quobin::SetDeviceResolver(
      [](const std::string&) -> std::unique_ptr<quobin::SerialDevice> { return nullptr; });
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QStringList args = QApplication::arguments().mid(1);
  const bool checkLayout = args.removeAll(QStringLiteral("--check-layout")) > 0;
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: quobin-screenshot [--check-layout] DIR [Qt options]\n");
    return 2;
  }
  QDir dir(args.front());
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "quobin-screenshot: cannot make %s\n", qPrintable(args.front()));
    return 1;
  }
  int faults = 0;
  quobin::TForm1 form;
  form.show();
  QApplication::processEvents();
  // The panels with a selection are shown by the tab strip's change handler, as a user sees
  // them; the three that no selection shows are made visible directly.
  const int selection[] = {0, 1, 2, 6, 7, -1, -1, -1};
  int number = 1;
  for (quobin::PanelFrame* shown : form.Panels()) {
    int index = selection[number - 1];
    if (index >= 0 && index < form.TabControl1->count()) {
      form.TabControl1->setCurrentIndex(index);
    } else if (index >= 0) {
      form.TabControl1Change(index);
    } else {
      for (quobin::PanelFrame* panel : form.Panels()) panel->setVisible(panel == shown);
    }
    QApplication::processEvents();
    QString name = QStringLiteral("%1-%2.png").arg(number++).arg(shown->objectName());
    QString path = dir.filePath(name);
    if (!form.grab().save(path)) {
      std::fprintf(stderr, "quobin-screenshot: cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
    if (checkLayout) {
      for (const QString& fault : quobin::LayoutFaults(&form)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(fault));
        ++faults;
      }
    }
  }
  return faults > 0 ? 3 : 0;
}
