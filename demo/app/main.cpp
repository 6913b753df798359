// The demo game's entry point: the application main loop with AppDelegate.
#include <cstdio>
#include <string>

#include "demo/AppDelegate.h"
#include "demo/app/DemoOptions.h"
#include "demo/app/MainInterface.h"
#include "kelo/KeloGtk.h"

int main(int argc, char** argv) {
  demo::DemoOptions options;
  std::string error;
  // A bad command line exits with 2 and the usage text; failures in the later set-up steps exit
  // with 1.
  if (!demo::parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kelo-demo: %s\n", error.c_str());
    std::fprintf(stderr, "usage: kelo-demo --settings FILE [--data-dir DIR]\n");
    return 2;
  }
  if (!demo::prepareApp(options, error)) {
    std::fprintf(stderr, "kelo-demo: %s\n", error.c_str());
    return 1;
  }
  demo::AppDelegate appDelegate;
  if (!appDelegate.applicationDidFinishLaunching()) return 1;
  // This local keeps a reference to the controller through the main loop and
  // applicationWillTerminate, and releases it before appDelegate is destroyed.
  auto screen = demo::loadMainInterface(appDelegate);
  kelo::gtk::run();
  appDelegate.applicationWillTerminate();
  return 0;
}
