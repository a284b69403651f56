// Where the window starts: the folder it reads Delmic.ini and Init.hex from.
#pragma once

namespace quobin {

// Windows, installed for all users (the file kAllUsersMark beside the program): started in its
// program folder, which a user may not write, the window moves to the user's own working
// folder "Documents\Quobin Vantrel", made with the example programs at that user's first start.
// Started anywhere else, or installed otherwise, it stays where it was started. Elsewhere
// nothing to do.
void EnterUserWorkingFolder();

inline constexpr char kAllUsersMark[] = "Alle-Benutzer";

}  // namespace quobin
