/* The C API's header in a C program, included twice. */
#include <kelo/kelo_c.h>
#include <kelo/kelo_c.h>

static void on_login(void* user_data, const kelo_notification* notification) {
  (void)user_data;
  (void)kelo_notification_name(notification);
}

int probe(void) {
  /* Zeroing leaves user_data and the callbacks not set below null. */
  kelo_callbacks callbacks = {0};
  kelo_root_view* root = NULL;
  /* No GTK header is included here, so the handle is declared by its struct tag, which suffices
     for a pointer. */
  struct _GtkWindow* window = NULL;
  callbacks.login = on_login;
  if (kelo_gtk_create_window(640, 480, "game", &window) != KELO_OK) return 1;
  if (kelo_gtk_attach_window(window, &root) != KELO_OK) return 1;
  return kelo_init(root, &callbacks, 1) == KELO_OK ? 0 : 1;
}
