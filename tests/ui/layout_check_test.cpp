// The layout check that the screenshots of the Windows look are judged by: it must find a label
// too narrow for its text and two controls on top of each other, and pass the window itself.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "gui/layout_check.h"
#include "tests/ui/form_fixture.h"
#include "ui/panel_frame.h"

namespace quobin::testing {
namespace {

TEST(LayoutCheck, FindsAClippedLabelAndOverlappingControls) {
  QWidget window;
  window.resize(300, 100);
  auto* label = new QLabel(QStringLiteral("Programmieren"), &window);
  label->setObjectName(QStringLiteral("Label1"));
  label->setGeometry(8, 8, 200, 20);
  auto* first = new QCheckBox(QStringLiteral("portb.0"), &window);
  first->setGeometry(8, 40, 97, 17);
  auto* second = new QCheckBox(QStringLiteral("pinb.0"), &window);
  second->setGeometry(104, 40, 80, 17);  // the rectangles touch, the texts do not
  window.show();
  EXPECT_EQ(LayoutFaults(&window), QStringList());

  label->setGeometry(8, 8, 30, 20);  // cut off after a few letters
  const QStringList clipped = LayoutFaults(&window);
  ASSERT_EQ(clipped.size(), 1) << clipped.join('\n').toStdString();
  EXPECT_TRUE(clipped.front().startsWith(QStringLiteral("clipped: Label1 \"Programmieren\" needs ")))
      << clipped.front().toStdString();

  label->setGeometry(8, 8, 200, 20);
  auto* button = new QPushButton(QStringLiteral("OK"), &window);
  button->setObjectName(QStringLiteral("Button1"));
  button->setGeometry(100, 0, 75, 25);  // over the label
  button->show();
  const QStringList overlap = LayoutFaults(&window);
  ASSERT_EQ(overlap.size(), 1) << overlap.join('\n').toStdString();
  // The label's text (where its alignment puts it) under the button's rectangle.
  EXPECT_TRUE(overlap.front().startsWith(QStringLiteral("overlap: Label1 (8,")))
      << overlap.front().toStdString();
  EXPECT_TRUE(overlap.front().endsWith(QStringLiteral(") and Button1 (100,0 75x25)")))
      << overlap.front().toStdString();
}

// Every panel of the window as the screenshots show it.
TEST_F(FormFixture, TheWindowHasNoClippedTextOrOverlappingControls) {
  TForm1& f = MakeForm();
  f.show();
  for (PanelFrame* shown : f.Panels()) {
    for (PanelFrame* panel : f.Panels()) panel->setVisible(panel == shown);
    EXPECT_EQ(LayoutFaults(&f), QStringList()) << shown->objectName().toStdString();
  }
}

}  // namespace
}  // namespace quobin::testing
