#pragma once
// The SDK's window over a game window of another toolkit (kelo::gtk::attachX11):
// stepped with every pump, and on the loop for games that run it.
#include <memory>

#include "kelo/KeloSDK.h"

namespace kelo {
namespace gtk {

// Makes the cover over the X11 window `xid` and lays the SDK's host view into
// it. Nothing, with an error line, when it cannot.
std::shared_ptr<RootView> coverX11Window(unsigned long xid);

// Moves the cover with the game's window and shows it while an SDK screen is
// up. Nothing without a cover.
void followGameWindow();

// Hides and drops the cover.
void dropGameWindowCover();

}  // namespace gtk
}  // namespace kelo
