#pragma once
// A player's hands for end-to-end tests: real mouse and keyboard events sent
// through the X server (XTest) to a shown GtkWindow, as a player's devices
// send them. The window lies under no window manager here, so the player also
// does what one would: give the window the keyboard, resize it.
#include <gtk/gtk.h>

#include <memory>

namespace kelo::testing {

class PlayerInput {
 public:
  explicit PlayerInput(GtkWidget* window);
  ~PlayerInput();
  PlayerInput(const PlayerInput&) = delete;
  PlayerInput& operator=(const PlayerInput&) = delete;

  // False when there is no X display (another GDK backend, no server).
  bool ready() const;
  // Gives the window the keyboard.
  void focusWindow();
  // A left click at a point of the window's content (the coordinates of its
  // child widget, below any title bar).
  void click(int x, int y);
  // Presses and releases the key of an X keysym name ("p", "space", "Return").
  void press(const char* key);
  // Resizes the window as a window manager does when the player drags its
  // edge (the X window's size, decorations included).
  void resize(int width, int height);

 private:
  struct Connection;
  GtkWidget* window_;
  std::unique_ptr<Connection> x_;
};

}  // namespace kelo::testing
