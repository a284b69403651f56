// What an upload sends of a flash image: its bytes page by page, erased flash past its end.
#pragma once

#include <cstdint>
#include <span>

namespace quobin {

// The byte an upload of `image` sends for `address`: the image's, or erased flash (0xFF) past
// its end.
std::uint8_t ImageByte(std::span<const std::uint8_t> image, int address);

// Pages from 0 up to and including the one holding the byte at imageTop; 0 when imageTop is 0.
int PageCount(std::uint16_t imageTop);

}  // namespace quobin
