// Answers the window's modal dialogs as a person would: the upload's file dialog with a path
// typed into its name box (empty: Cancel), a message box by noting it and pressing its button.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

namespace quobin::testing {

class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::string path) : path_(std::move(path)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }

  int fileDialogs = 0;
  std::vector<std::string> boxes;  // the texts of the message boxes, in order

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      ++fileDialogs;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name || path_.empty()) {
        dialog->reject();
        return;
      }
      name->setText(QString::fromStdString(path_));
      static_cast<QDialog*>(dialog)->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back(box->text().toStdString());
      box->accept();
    }
  }

  std::string path_;
  QTimer timer_;
};

}  // namespace quobin::testing
