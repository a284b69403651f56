// The two languages this system words its texts in: quobin-flash's console and the headless
// board speak English, the window and the board window German.
#pragma once

namespace quobin {

enum class TextLanguage { English, German };

}  // namespace quobin
