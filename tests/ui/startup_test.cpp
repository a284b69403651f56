// Start-up: the settings file, the port opened at 9600 baud with RTS on, the ticked item.
#include <QAction>

#include "tests/ui/form_fixture.h"

namespace quobin::testing {
namespace {

using StartupTest = FormFixture;

TEST_F(StartupTest, NoSettingsFileOpensCom3At9600WithRtsOn) {
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, 3);
  EXPECT_EQ(board->lastOpenedName, "COM3");
  EXPECT_EQ(board->settings.baud, 9600);
  EXPECT_TRUE(board->rts);
  EXPECT_EQ(PortTimeoutConstant(), 300);
  EXPECT_TRUE(f.COM31->isChecked());
}

}  // namespace
}  // namespace quobin::testing
