// The game's own GTK handles reach kelo::gtk::attach, whether GTK's headers
// come before or after the SDK's.
#include <gtk/gtk.h>
#include <kelo/KeloGtk.h>
#include <gtk/gtk.h>

std::shared_ptr<kelo::RootView> attachWindow(GtkWidget* widget) { return kelo::gtk::attach(GTK_WINDOW(widget)); }
std::shared_ptr<kelo::RootView> attachOverlay(GtkOverlay* overlay) { return kelo::gtk::attach(overlay); }
GtkWindow* newWindow() { return kelo::gtk::createWindow(640, 480, "game"); }
