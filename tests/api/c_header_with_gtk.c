/* GTK's own handles reach the C API, whichever header comes first. */
#include <gtk/gtk.h>
#include <kelo/kelo_c.h>

int probe(GtkWidget* widget, GtkOverlay* overlay) {
  kelo_root_view* root = NULL;
  GtkWindow* window = NULL;
  if (kelo_gtk_attach_window(GTK_WINDOW(widget), &root) != KELO_OK) return 1;
  if (kelo_gtk_attach_overlay(overlay, &root) != KELO_OK) return 1;
  return kelo_gtk_create_window(640, 480, "game", &window) == KELO_OK ? 0 : 1;
}
