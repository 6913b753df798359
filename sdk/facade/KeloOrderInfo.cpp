/*
 * A fresh order starts from placeholder text, such as amount "0.01" and count "1", until it is
 * overwritten.
 */
#include "kelo/KeloOrderInfo.h"

namespace kelo {

const char* const KeloOrderInfo::kDefaultDesc = "华丽的商品描述★☆☆★★";

KeloOrderInfo::KeloOrderInfo()
    : amount_("0.01"),
      desc_(kDefaultDesc),
      player_(""),
      notifyurl_("http://"),
      count_("1"),
      server_(""),
      code_("123456"),
      ext_("a=112&b=2323") {}

}  // namespace kelo
