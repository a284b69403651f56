// quobin-screenshot DIR: saves a PNG of the window with each of its eight panels shown in
// turn into DIR. No serial device is opened: every port name leads nowhere.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <memory>

#include "serial/port.h"
#include "ui/panel_frame.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quobin-screenshot DIR\n");
    return 2;
  }
  quobin::SetDeviceResolver(
      [](const std::string&) -> std::unique_ptr<quobin::SerialDevice> { return nullptr; });
  QApplication app(argc, argv);
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "quobin-screenshot: cannot make %s\n", argv[1]);
    return 1;
  }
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
  }
  return 0;
}
