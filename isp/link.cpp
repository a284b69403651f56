#include "isp/link.h"

#include "hex/hex_image.h"

namespace quobin {

IspLink ModulePortLink() {
  return IspLink{ModulePort(), IspClock{}, IspImage{FlashImage, ImageTop}};
}

}  // namespace quobin
