// The demo game's entry point: the application main loop with AppDelegate.
#include <cstdio>
#include <string>

#include "demo/AppDelegate.h"
#include "demo/app/DemoOptions.h"
#include "demo/app/MainInterface.h"
#include "demo/tour/Tour.h"
#include "kelo/KeloGtk.h"

int main(int argc, char** argv) {
  demo::DemoOptions options;
  std::string error;
  if (!demo::parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kelo-demo: %s\n", error.c_str());
    std::fprintf(stderr, "usage: kelo-demo --settings FILE [--tour OUTDIR] [--data-dir DIR]\n");
    return 2;
  }
  // The tour plays an app whose data folder it has emptied.
  if (!options.tourDir.empty()) options.dataDir = demo::prepareTourFolder(options.tourDir);
  if (!demo::prepareApp(options, error)) {
    std::fprintf(stderr, "kelo-demo: %s\n", error.c_str());
    return 1;
  }
  demo::AppDelegate appDelegate;
  if (!appDelegate.applicationDidFinishLaunching()) return 1;
  auto screen = demo::loadMainInterface(appDelegate);
  if (!options.tourDir.empty()) return demo::runTour(options, appDelegate, screen);
  kelo::gtk::run();
  appDelegate.applicationWillTerminate();
  return 0;
}
