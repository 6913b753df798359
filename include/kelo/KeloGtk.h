#pragma once
// The GTK 4 backend (link Kelo::gtk): shows SDK screens with GTK and WebKitGTK
// over the game's own window, on the GLib main loop of the SDK thread.
//
// A game that has a GTK window hands it to attach(); a game without one asks
// createWindow() for one. A game with its own frame loop calls pump() once a
// frame; a game without one calls run(), which blocks until quit().
#include <memory>

#include "kelo/KeloSDK.h"

// GTK's window and overlay types, declared as GTK declares them, so that a game
// passes its handles without this header bringing GTK in.
struct _GtkWindow;
struct _GtkOverlay;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkOverlay GtkOverlay;

namespace kelo {
namespace gtk {

// Lays the SDK's host view over the game's window: its child stays and the SDK
// lies over it. While no SDK screen or alert is up, all input reaches the game;
// while one is, none does (see KeloSdkDelegate::screenShownCallback). The SDK's
// screens follow the window's size (a resize, fullscreen, a new scale factor),
// and its alerts are drawn inside the same window, over the game.
// Initialises GTK and the backend on first use; the calling thread becomes the
// SDK thread. Only GTK handles are taken (any other pointer, such as an
// SDL_Window*, does not compile). Nothing, and an error line, when the handle
// is null or not a live GtkWindow, or when GTK cannot start (no display).
std::shared_ptr<RootView> attach(GtkWindow* window);

// The same over a GtkOverlay of the game: the SDK is added as its top overlay.
std::shared_ptr<RootView> attach(GtkOverlay* overlay);

// For a game whose window is not a GTK window (SDL2, GLFW, an engine): the
// X11 id of its window (SDL2: SDL_GetWindowWMInfo's info.x11.window). The
// SDK's screens show in a borderless window of the SDK's own, laid over the
// game's window at its place and size and kept above it (transient for it);
// pump() moves it with the game's window. It shows only while an SDK screen
// is up, and then takes the keyboard focus and pointer input over the game's
// window (modal); otherwise the game keeps its window and input. When the
// game's window is gone it hides for good. GTK is started for X11 (under
// Wayland the game's window must be an XWayland one). Nothing, and an error
// line, when `xid` is 0 or names no window, or when there is no X11 display.
// Translucent parts of a page show the game only under a compositing
// manager; without one they are drawn opaque.
std::shared_ptr<RootView> attachX11(unsigned long xid);

// For a game without a window: a new GtkWindow of the given size (shown at
// once), ready for attach(). Null without a display.
GtkWindow* createWindow(int width, int height, const char* title);

// Optional. Starts the web engine now instead of with the first SDK screen.
// Until a screen opens, nothing of the web engine runs: WebKit's network
// process and web process (together some tens of megabytes, and a good part
// of a second to start) come with the first screen. A game that would rather
// pay that at a moment it picks (behind its own loading screen, say) calls
// warmUp() then; the first screen then opens in the web process it started.
// Call it on the SDK thread, after attach() or createWindow(); again, it does
// nothing. Nothing (and an error line) when GTK cannot start.
void warmUp();

// Runs what is due on the SDK thread's main loop (page loads, network answers,
// animations, posted work) without blocking. Call once per frame.
void pump();

// Runs the main loop until quit() or until the player closes a window that
// createWindow made. A quit() while no loop runs (e.g. from a failure callback
// told before run()) makes the next run() return at once.
void run();
void quit();

// Takes the SDK's views off the game's window and ends pending animations and
// network work. The SDK cannot show screens again in this process.
void shutdown();

}  // namespace gtk
}  // namespace kelo
