#pragma once
// The scripted tour: plays the demo as a player would, saving a screenshot
// after each step, then writes the demo's log, the server's stored uploads and
// exits 0 only when every step saw what it expected.
#include <memory>
#include <string>

#include "demo/AppDelegate.h"
#include "demo/ViewController.h"

namespace demo {

// Makes TOURDIR and an empty TOURDIR/appdata, and returns the latter: every
// tour starts from an empty app, which downloads and installs the packages.
std::string prepareTourFolder(const std::string& tourDir);

// Plays the tour on the demo started with the settings file, writing to TOURDIR.
int runTour(const std::string& tourDir, const std::string& settingsFile, AppDelegate& appDelegate,
            const std::shared_ptr<ViewController>& screen);

}  // namespace demo
