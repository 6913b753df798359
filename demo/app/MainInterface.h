#pragma once
// The app's main interface: the window with a ViewController as its root.
#include <memory>

#include "demo/AppDelegate.h"
#include "demo/ViewController.h"

namespace demo {

std::shared_ptr<ViewController> loadMainInterface(AppDelegate& appDelegate);

}  // namespace demo
