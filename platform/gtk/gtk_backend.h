#pragma once
// The real backend: views become GTK 4 widgets, web views WebKitWebViews, the
// run loop is the GLib main loop.
#include <functional>
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/geometry.h"
#include "platform/view.h"

namespace platform {

struct GtkBackendOptions {
  // The main screen's bounds when the application has none yet.
  std::optional<Rect> screenBounds;
  // Title of the application's windows (default: the bundle's display name).
  std::string windowTitle;
  // GTK talks to the X server only (under Wayland, through XWayland), for a
  // program whose windows are X11 windows. Taken when GTK starts.
  bool x11Only = false;
};

// Initialises GTK and installs the backend (platform::setBackend). False, with
// nothing installed, when there is no display. Calling it again is harmless.
bool installGtkBackend(const GtkBackendOptions& options = {});

// Starts the web engine now (its network process and one web process, kept
// for the first web view) instead of with the first web view. The backend
// must be installed. Calling it again is harmless.
void warmUpWebEngine();
// Whether the web engine has started (a web view was made, or warmUpWebEngine).
bool webEngineStarted();

// Iterates the main loop until `done` holds (true) or `timeoutSeconds` pass (false).
bool runUntil(std::function<bool()> done, double timeoutSeconds);

// Runs the main loop until quitMainLoop() or until the user has closed every window.
void runMainLoop();
void quitMainLoop();

// For a program that owns its window: a new plain view whose widget lies over
// `gtkWindowOrOverlay` (a GtkWindow*, whose child is moved into an overlay under
// the view, or a GtkOverlay*, which gets the view as its top overlay). The
// view lets pointer input through except where one of its subviews is, and
// takes the size the widget has. Nothing, with *error set, when the pointer is
// neither kind. The backend must be installed.
std::shared_ptr<View> attachOverWidget(void* gtkWindowOrOverlay, std::string* error);
// The size a widget has (allocated, else its window's default size).
std::optional<Rect> widgetBounds(void* gtkWidget);

// A plain GtkWindow of the program (not one of the application's windows),
// shown at once; closing it quits runMainLoop.
void* newProgramWindow(int width, int height, const std::string& title);

// Runs what is due on the main context without blocking.
void iterateMainLoop();

// The GtkWindow* that shows one of the application's windows, for a program
// handing it on (as a game hands its window to kelo::gtk::attach). Null when
// the window has none.
void* gtkWindowHandle(const Window& window);

// Writes what the window shows as a PNG; waits a few frames first so that
// web content has been drawn. False when the window has no GTK window or the
// file cannot be written.
bool snapshotWindow(Window& window, const std::string& pngPath);

// Clicks what a player's tap at `point` (window coordinates) would hit, when
// that is a button: the widget on top at that point takes it. False when no
// button is there (a page, a plain view, nothing).
bool tapAt(Window& window, Point point);

}  // namespace platform
