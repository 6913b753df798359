/* A C program on Kelo's C API, built against the installed package with
 * strict C99 flags: it reads a settings file, makes an order and checks the
 * answers the SDK gives before it is set up. It shows nothing, so it needs no
 * display.
 *
 *   c_consumer SETTINGS_FILE
 *
 * Exits 0 when every answer is the one documented in kelo/kelo_c.h. */
#include <kelo/kelo_c.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(const char* what, kelo_status got, kelo_status wanted) {
  if (got == wanted) return;
  fprintf(stderr, "c_consumer: %s gave %s, not %s\n", what, kelo_status_name(got), kelo_status_name(wanted));
  ++failures;
}

static void count_line(void* user_data, kelo_log_level level, const char* line) {
  int* errors = (int*)user_data;
  if (level == KELO_LOG_ERROR) ++*errors;
  printf("c_consumer: [%s] %s\n", kelo_log_level_name(level), line);
}

int main(int argc, char** argv) {
  kelo_settings* settings = NULL;
  kelo_order* order = NULL;
  char* error = NULL;
  char* amount = NULL;
  kelo_status status;
  int errors = 0;
  int shown = 1;

  if (argc != 2) {
    fprintf(stderr, "usage: c_consumer SETTINGS_FILE\n");
    return 2;
  }
  printf("c_consumer: Kelo %s\n", KELO_VERSION_STRING);
  kelo_set_log_sink(count_line, &errors);

  status = kelo_settings_load(argv[1], &settings, &error);
  if (status == KELO_OK) {
    printf("c_consumer: settings read, %lu unknown keys\n", (unsigned long)kelo_settings_warning_count(settings));
    expect("kelo_set_settings", kelo_set_settings(settings), KELO_OK);
  } else {
    expect("kelo_settings_load of a bad file", status, KELO_ERR_REFUSED);
    if (!error || !strstr(error, argv[1])) {
      fprintf(stderr, "c_consumer: the error does not name the file: %s\n", error ? error : "(none)");
      ++failures;
    }
    printf("c_consumer: %s\n", error ? error : "");
    kelo_string_free(error);
  }
  kelo_settings_free(settings);

  order = kelo_order_new();
  expect("kelo_order_set", kelo_order_set(order, KELO_ORDER_AMOUNT, "6.00"), KELO_OK);
  expect("kelo_order_get", kelo_order_get(order, KELO_ORDER_AMOUNT, &amount), KELO_OK);
  if (!amount || strcmp(amount, "6.00") != 0) {
    fprintf(stderr, "c_consumer: the order's amount reads back as %s\n", amount ? amount : "(none)");
    ++failures;
  }
  kelo_string_free(amount);

  /* Nothing is set up: each call says so instead of showing anything. */
  expect("kelo_show_login", kelo_show_login(), KELO_ERR_NOT_INITIALIZED);
  expect("kelo_show_pay", kelo_show_pay(order), KELO_ERR_NOT_INITIALIZED);
  expect("kelo_record_event", kelo_record_event("level", "3", 1), KELO_ERR_NOT_INITIALIZED);
  expect("kelo_is_screen_shown", kelo_is_screen_shown(&shown), KELO_ERR_NOT_INITIALIZED);
  expect("kelo_gtk_pump", kelo_gtk_pump(), KELO_ERR_NOT_INITIALIZED);
  expect("kelo_init without a view", kelo_init(NULL, NULL, 1), KELO_ERR_INVALID_ARGUMENT);
  expect("kelo_show_alert(NULL)", kelo_show_alert(NULL), KELO_ERR_INVALID_ARGUMENT);
  kelo_order_free(order);
  kelo_set_log_sink(NULL, NULL);

  if (errors == 0) {
    fprintf(stderr, "c_consumer: the log sink saw no error line\n");
    ++failures;
  }
  printf("c_consumer: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
