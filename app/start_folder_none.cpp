// Linux and macOS: the window starts where it is started; a desktop entry says where.
#include "app/start_folder.h"

namespace quobin {

void EnterUserWorkingFolder() {}

}  // namespace quobin
