#pragma once
// The game's current order, with the amount field mirrored into it: every
// edit of the field sets the order's amount to the field's text as it will
// read after the edit.
#include <cstddef>
#include <memory>
#include <string>

#include "kelo/KeloOrderInfo.h"
#include "platform/controls.h"

namespace kelo {

class AmountMirror {
 public:
  std::shared_ptr<KeloOrderInfo> order() const { return order_; }
  void setOrder(std::shared_ptr<KeloOrderInfo> order) { order_ = std::move(order); }
  // An edit of the field: `length` UTF-16 code units at `location` become
  // `replacement`. The edit itself is always allowed.
  void fieldWillChange(const platform::TextField& field, std::size_t location, std::size_t length,
                       const std::string& replacement);

 private:
  std::shared_ptr<KeloOrderInfo> order_;
};

}  // namespace kelo
