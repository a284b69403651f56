// quobin: the window. It takes no options; the settings file "Delmic.ini" is its only
// configuration.
#include <QApplication>

#include "ui/tform1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quobin::TForm1 form;
  form.show();
  return app.exec();
}
