#include "demo/app/MainInterface.h"

#include "platform/application.h"

namespace demo {

std::shared_ptr<ViewController> loadMainInterface(AppDelegate& appDelegate) {
  auto bounds = platform::Application::getInstance().mainScreenBounds().value_or(platform::Rect{0, 0, 960, 540});
  auto window = std::make_shared<platform::Window>(bounds);
  auto controller = std::make_shared<ViewController>();
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  appDelegate.setWindow(window);
  return controller;
}

}  // namespace demo
