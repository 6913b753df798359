// A window handle of another library must not reach kelo::gtk::attach.
#include <kelo/KeloGtk.h>

struct SDL_Window;

std::shared_ptr<kelo::RootView> attachSdlWindow(SDL_Window* window) { return kelo::gtk::attach(window); }
