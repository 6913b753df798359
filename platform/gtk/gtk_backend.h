#pragma once
// The real backend: views become GTK 4 widgets, web views WebKitWebViews, the
// run loop is the GLib main loop.
#include <functional>
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/geometry.h"

namespace platform {

struct GtkBackendOptions {
  // The main screen's bounds when the application has none yet.
  std::optional<Rect> screenBounds;
  // Title of the application's windows (default: the bundle's display name).
  std::string windowTitle;
};

// Initialises GTK and installs the backend (platform::setBackend). False, with
// nothing installed, when there is no display. Calling it again is harmless.
bool installGtkBackend(const GtkBackendOptions& options = {});

// Iterates the main loop until `done` holds (true) or `timeoutSeconds` pass (false).
bool runUntil(std::function<bool()> done, double timeoutSeconds);

// Runs the main loop until quitMainLoop() or until the user has closed every window.
void runMainLoop();
void quitMainLoop();

// Writes what the window shows as a PNG; waits a few frames first so that
// web content has been drawn. False when the window has no GTK window or the
// file cannot be written.
bool snapshotWindow(Window& window, const std::string& pngPath);

// Clicks what a player's tap at `point` (window coordinates) would hit, when
// that is a button: the widget on top at that point takes it. False when no
// button is there (a page, a plain view, nothing).
bool tapAt(Window& window, Point point);

}  // namespace platform
