// Choosing a port from the "COM" menu's "Weitere …" as a person does: the menu opened, the
// pointer on "Weitere …", a click, then a click on the port's item.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include "ui/tform1.h"

namespace quobin::testing {

inline QAction* ItemNamed(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

// The pointer goes where each menu opens first: a menu ignores a press within a few pixels of
// where the pointer was when it opened (see ComCommandReopensOnTheChosenPort).
inline void ChooseFromMore(TForm1& f, const QString& text) {
  f.show();
  QTest::mouseMove(&f, QPoint(0, 0));
  f.COM1->popup(f.mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.COM1));
  const QPoint more = f.COM1->actionGeometry(f.ComMore->menuAction()).center();
  QTest::mouseMove(f.COM1, more);
  QTest::mouseClick(f.COM1, Qt::LeftButton, {}, more);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.ComMore));
  QAction* item = ItemNamed(f.ComMore, text);
  ASSERT_NE(item, nullptr) << text.toStdString();
  const QPoint at = f.ComMore->actionGeometry(item).center();
  QTest::mouseMove(f.ComMore, at);
  QTest::mouseClick(f.ComMore, Qt::LeftButton, {}, at);
}

}  // namespace quobin::testing
