#pragma once
// The alert with a spinning indicator that covers a package download. It has
// no buttons: only hide() takes it away.
#include <memory>

#include "platform/alert_view.h"

namespace kelo {

class WaitAlert {
 public:
  // Shows the alert; nothing when one is already up.
  void show();
  // Dismisses the alert, if one is up.
  void hide();
  // The alert last shown and not yet hidden, or nothing.
  std::shared_ptr<platform::AlertView> current() const { return alert_; }

 private:
  std::shared_ptr<platform::AlertView> alert_;
};

}  // namespace kelo
