// The tour program: starts the demo game as kelo-demo does, then the tour plays
// it instead of a player.
//   kelo-demo-tour --settings FILE --tour OUTDIR [--data-dir DIR]
#include <cstdio>
#include <string>
#include <vector>

#include "demo/AppDelegate.h"
#include "demo/app/DemoOptions.h"
#include "demo/app/MainInterface.h"
#include "tests/tour/Tour.h"

int main(int argc, char** argv) {
  // --tour OUTDIR is the tour's own option; the others are the demo's.
  std::string tourDir;
  std::vector<char*> demoArgs{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--tour" && i + 1 < argc) {
      tourDir = argv[++i];
    } else {
      demoArgs.push_back(argv[i]);
    }
  }
  demo::DemoOptions options;
  std::string error = "--tour OUTDIR is required";
  if (tourDir.empty() || !demo::parseOptions(static_cast<int>(demoArgs.size()), demoArgs.data(), options, error)) {
    std::fprintf(stderr, "kelo-demo-tour: %s\n", error.c_str());
    std::fprintf(stderr, "usage: kelo-demo-tour --settings FILE --tour OUTDIR\n");
    return 2;
  }
  // The tour plays an app whose data folder it has emptied.
  options.dataDir = demo::prepareTourFolder(tourDir);
  if (!demo::prepareApp(options, error)) {
    std::fprintf(stderr, "kelo-demo-tour: %s\n", error.c_str());
    return 1;
  }
  demo::AppDelegate appDelegate;
  if (!appDelegate.applicationDidFinishLaunching()) return 1;
  auto screen = demo::loadMainInterface(appDelegate);
  return demo::runTour(tourDir, options.settingsFile, appDelegate, screen);
}
