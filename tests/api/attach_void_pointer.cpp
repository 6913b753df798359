// An untyped pointer must not reach kelo::gtk::attach.
#include <kelo/KeloGtk.h>

std::shared_ptr<kelo::RootView> attachAnything(void* handle) { return kelo::gtk::attach(handle); }
