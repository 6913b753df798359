#pragma once
// A window of this program laid over a window of another program or toolkit
// (an X11 window id): borderless, marked transient for it so that the window
// manager keeps it above, and moved and sized with it whenever follow() runs.
#include <memory>
#include <string>

#include "platform/geometry.h"

namespace platform {

class ForeignWindowCover {
 public:
  // A cover over the X11 window `xid`, hidden until the first follow(true).
  // Nothing, with *error set, when GTK's display is not X11 or `xid` names no
  // window. GTK must be initialised.
  static std::unique_ptr<ForeignWindowCover> overX11(unsigned long xid, std::string* error);
  ~ForeignWindowCover();
  ForeignWindowCover(const ForeignWindowCover&) = delete;
  ForeignWindowCover& operator=(const ForeignWindowCover&) = delete;

  // The cover's GtkWindow*, sized as the foreign window was when made.
  void* gtkWindow() const;
  // The foreign window's area on the screen when last seen.
  Rect foreignBounds() const;

  // One step, cheap enough for every frame of the other program: follows the
  // foreign window's place and size; with `shown`, shows the cover over it
  // (hidden while the foreign window is unmapped) and takes the keyboard
  // focus back from the foreign window, so that input goes to the cover;
  // without, hides it. False once the foreign window is gone: the cover stays
  // hidden from then on.
  bool follow(bool shown);
  bool foreignGone() const;

  // Runs follow(shown()) from the main loop every `intervalMs` as well, for a
  // program that runs the loop instead of stepping it each frame. A step made
  // directly within the interval makes the timed one skip.
  void followOnLoop(bool (*shown)(void* data), void* data, int intervalMs = 16);

  struct State;

 private:
  explicit ForeignWindowCover(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
