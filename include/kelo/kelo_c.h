/**
 * @file kelo_c.h
 * The Kelo SDK for C and for languages that bind C (C#, Rust, GDExtension...).
 *
 * The same SDK as the C++ API (kelo/Kelo.h, kelo/KeloGtk.h), with plain C
 * types: opaque handles, callbacks that carry a user-data pointer, and status
 * codes returned by value. Compiles as C99 and as C++. Link it as the C++ API
 * (`Kelo::gtk`, or `pkg-config kelo`); the program is linked by a C++ linker
 * or with the C++ standard library.
 *
 * @code
 *   kelo_settings* settings = NULL;
 *   char* error = NULL;
 *   if (kelo_settings_load("settings.json", &settings, &error) != KELO_OK) {
 *     fprintf(stderr, "%s\n", error);
 *     kelo_string_free(error);
 *     return 1;
 *   }
 *   struct _GtkWindow* window = NULL;    // or the game's own GtkWindow*
 *   kelo_root_view* root = NULL;
 *   kelo_gtk_create_window(960, 540, "My game", &window);
 *   kelo_gtk_attach_window(window, &root);
 *   kelo_set_settings(settings);
 *   kelo_settings_free(settings);
 *   kelo_callbacks callbacks = {0};
 *   callbacks.user_data = &game;
 *   callbacks.login = on_login;           // the one callback that is required
 *   kelo_init(root, &callbacks, 1);
 *   kelo_root_view_free(root);
 *   kelo_show_login();
 *   kelo_gtk_run();                       // or kelo_gtk_pump() once a frame
 *   kelo_gtk_shutdown();
 * @endcode
 *
 * Rules:
 * - Status: every call that can fail returns a kelo_status; KELO_OK (0) is
 *   success, every error is negative. Nothing aborts or crashes on bad input.
 * - Threads: the SDK thread is the first thread that calls
 *   kelo_gtk_attach_window/_overlay/_x11, kelo_gtk_create_window or kelo_init.
 *   Calls other than kelo_post_to_sdk_thread, kelo_is_sdk_thread, the name
 *   functions and the free functions must be made on it
 *   (KELO_ERR_WRONG_THREAD otherwise); every callback arrives on it.
 * - Strings the game passes in are UTF-8, read during the call and copied
 *   when kept: the game keeps ownership. A NULL string is refused with
 *   KELO_ERR_INVALID_ARGUMENT unless the parameter says it may be NULL.
 * - Strings the SDK hands to a callback (and the members of the structures it
 *   hands) are borrowed: valid until the callback returns. Copy what you keep.
 * - Strings the SDK returns through a `char**` parameter belong to the game:
 *   free each with kelo_string_free. On an error the parameter is set to NULL
 *   unless the call says otherwise.
 * - Names (kelo_status_name, kelo_failure_name, ...) are static text: never
 *   freed.
 * - Handles (kelo_settings, kelo_order, kelo_root_view) are made by the SDK
 *   and freed by the game with their own free function (NULL is accepted
 *   there). The SDK copies what it needs from a handle during a call, so a
 *   handle may be freed as soon as the call returns.
 */
#ifndef KELO_KELO_C_H
#define KELO_KELO_C_H

#include <stddef.h>

#include "kelo/Version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** GTK's window and overlay types, as GTK declares them (GtkWindow is struct _GtkWindow). */
struct _GtkWindow;
struct _GtkOverlay;

/** What a call returned. */
typedef enum kelo_status {
  KELO_OK = 0,
  KELO_ERR_INVALID_ARGUMENT = -1, /**< a NULL handle, string or out parameter, or a value out of range */
  KELO_ERR_NOT_INITIALIZED = -2,  /**< made before kelo_init (or, for the loop calls, before the GTK backend started) */
  KELO_ERR_WRONG_THREAD = -3,     /**< made on a thread that is not the SDK thread */
  KELO_ERR_SHUT_DOWN = -4,        /**< made after kelo_gtk_shutdown */
  KELO_ERR_REFUSED = -5,          /**< the SDK refused it; the log says why (settings that are not https, a settings file with errors) */
  KELO_ERR_UNAVAILABLE = -6,      /**< GTK cannot start (no display), or the handle is not a live widget of the kind named */
  KELO_ERR_NO_MEMORY = -7         /**< a string could not be allocated */
} kelo_status;

/** The status's stable name: "ok", "invalid_argument", ...; "unknown" for other values. */
const char* kelo_status_name(kelo_status status);

/* ---- Strings ---- */

/** Frees a string the SDK returned through a `char**` parameter. NULL is accepted. */
void kelo_string_free(char* text);

/* ---- Log ---- */

typedef enum kelo_log_level {
  KELO_LOG_INFO = 0,    /**< what happened */
  KELO_LOG_WARNING = 1, /**< something is missing or odd but the SDK goes on */
  KELO_LOG_ERROR = 2    /**< something failed */
} kelo_log_level;

/** "info", "warning" or "error"; "unknown" for other values. */
const char* kelo_log_level_name(kelo_log_level level);

/** Receives one log line (borrowed) on the thread that writes it. */
typedef void (*kelo_log_sink)(void* user_data, kelo_log_level level, const char* line);

/** Sends the SDK's log lines to `sink` (NULL: back to stderr). May be called from any thread. */
void kelo_set_log_sink(kelo_log_sink sink, void* user_data);

/* ---- The SDK thread ---- */

/**
 * Queues `work(user_data)` to run on the SDK thread the next time its loop
 * runs (kelo_gtk_pump or kelo_gtk_run). Any thread, also before set-up.
 * KELO_ERR_INVALID_ARGUMENT when `work` is NULL.
 */
kelo_status kelo_post_to_sdk_thread(void (*work)(void* user_data), void* user_data);

/** 1 when the calling thread is the SDK thread, or no thread has set the SDK up yet; else 0. */
int kelo_is_sdk_thread(void);

/* ---- Settings ---- */

/** The game's SDK settings, read from a settings file. */
typedef struct kelo_settings kelo_settings;

/**
 * Reads and checks a settings file (as kelo::loadSettings). On success sets
 * `*settings` (free it with kelo_settings_free). On failure returns
 * KELO_ERR_REFUSED, sets `*settings` to NULL and, when `error` is not NULL,
 * `*error` to a sentence naming the file, the key and the problem (free it
 * with kelo_string_free). `error` may be NULL.
 */
kelo_status kelo_settings_load(const char* path, kelo_settings** settings, char** error);

/** How many unknown keys the file held (each also logged as a warning); 0 for NULL. */
size_t kelo_settings_warning_count(const kelo_settings* settings);

/** The index-th warning (borrowed, valid until kelo_settings_free); NULL when out of range. */
const char* kelo_settings_warning(const kelo_settings* settings, size_t index);

void kelo_settings_free(kelo_settings* settings);

/**
 * The settings the SDK works with; call before kelo_init. KELO_ERR_REFUSED
 * when the SDK refuses them (api_base_url not https); other problems are
 * logged and told to the failure callback, and the settings are taken.
 */
kelo_status kelo_set_settings(const kelo_settings* settings);

/* ---- Set-up ---- */

/** The game's view that the SDK's screens lie over, made by kelo_gtk_attach_window/_overlay. */
typedef struct kelo_root_view kelo_root_view;

/** Frees the handle; the SDK keeps its own hold on the view after kelo_init. NULL is accepted. */
void kelo_root_view_free(kelo_root_view* root);

/** The SDK's screens as the game asked for them. */
typedef enum kelo_screen {
  KELO_SCREEN_LOGIN = 0,       /**< kelo_show_login */
  KELO_SCREEN_USER_CENTER = 1, /**< kelo_show_user_center */
  KELO_SCREEN_PAY = 2          /**< kelo_show_pay */
} kelo_screen;

/** "login", "usercenter" or "pay"; "unknown" for other values. */
const char* kelo_screen_name(kelo_screen screen);

/** Why something failed; the same stable numbers as kelo::KeloErrorCode. */
typedef enum kelo_failure_code {
  KELO_FAILURE_NETWORK_UNREACHABLE = 1,
  KELO_FAILURE_SERVER_CERTIFICATE_UNTRUSTED = 2,
  KELO_FAILURE_CA_FILE_UNREADABLE = 3,
  KELO_FAILURE_CA_FILE_NOT_CERTIFICATE = 4,
  KELO_FAILURE_PACKAGE_REFUSED = 5,
  KELO_FAILURE_NOT_A_PACKAGE = 6,
  KELO_FAILURE_ORDER_SIGNING_KEY_UNUSABLE = 7,
  KELO_FAILURE_UPLOAD_FAILED = 8,
  KELO_FAILURE_SETTINGS_INVALID = 9,
  KELO_FAILURE_WEB_EXTENSION_UNAVAILABLE = 10
} kelo_failure_code;

/** The code's stable name ("network_unreachable", ...); "unknown" for other values. */
const char* kelo_failure_name(kelo_failure_code code);

/** The login notification handed to the login callback (borrowed). */
typedef struct kelo_notification kelo_notification;

/** The notification's name ("userInfo"); NULL for a NULL notification. */
const char* kelo_notification_name(const kelo_notification* notification);

/** The login value as compact JSON text; NULL when the page's value was not JSON. */
const char* kelo_notification_object_json(const kelo_notification* notification);

/**
 * A member of the login object as text ("username", "access_token", ...): a
 * text member as it stands, a number or boolean as its JSON text. Sets
 * `*value` (free with kelo_string_free); KELO_ERR_REFUSED, with `*value`
 * NULL, when the member is absent, null or nested.
 */
kelo_status kelo_notification_string_value(const kelo_notification* notification, const char* key, char** value);

/** What a payment did to the game's order. */
typedef enum kelo_pay_outcome {
  KELO_PAY_NOT_PAID = 0,    /**< cancelled, failed, or a success that did not verify: still to pay */
  KELO_PAY_PAID = 1,        /**< a verified success: paid, and its pay page has closed (no close_pay follows) */
  KELO_PAY_ALREADY_PAID = 2 /**< paid before: nothing was charged, "订单已支付" shown, its pay page has closed */
} kelo_pay_outcome;

/** How a payment ended (borrowed: valid during the callback). */
typedef struct kelo_pay_result {
  const char* channel; /**< "alipay" or "unionpay" */
  const char* status;  /**< Alipay: the status number as text ("9000", "6001", ...); UnionPay: the result word */
  const char* message; /**< Alipay: the memo; UnionPay: "" */
  int signature_valid; /**< Alipay 9000 only: 1 when the result's signature verified */
  const char* order_number;   /**< the game's order number the payment was for (KELO_ORDER_NUMBER) */
  kelo_pay_outcome outcome;   /**< what the payment did to the game's order */
} kelo_pay_result;

/**
 * What the SDK tells the game, each with the `user_data` given here. Only
 * `login` is required; leave the others NULL when not wanted. Start from a
 * zeroed structure (`kelo_callbacks callbacks = {0};`). kelo_init copies it.
 */
typedef struct kelo_callbacks {
  void* user_data;
  /** The login page reported a login (required). */
  void (*login)(void* user_data, const kelo_notification* notification);
  /** The player cancelled the login page, the pay page, or closed the user centre. */
  void (*close_login)(void* user_data);
  void (*close_pay)(void* user_data);
  void (*close_user_center)(void* user_data);
  /** A payment ended, after the SDK's own alert or result handling. */
  void (*pay_result)(void* user_data, const kelo_pay_result* result);
  /** An SDK screen was drawn over the game (pause the game here); from then on
   *  no input reaches the game. */
  void (*screen_shown)(void* user_data, kelo_screen screen);
  /** Nothing of the SDK is left on screen, alerts included; the game has its
   *  window, input and keyboard focus back. Follows whenever something of the
   *  SDK was drawn, also only an alert. */
  void (*last_screen_closed)(void* user_data);
  /** Something failed; the SDK also logs it. `message` is one English sentence. */
  void (*failure)(void* user_data, kelo_failure_code code, const char* message);
} kelo_callbacks;

/**
 * Sets the SDK up over `root` with the game's callbacks (as
 * KeloSDK::initWithRootView); the calling thread becomes the SDK thread.
 * KELO_ERR_INVALID_ARGUMENT when `root`, `callbacks` or `callbacks->login`
 * is NULL. Calling it again replaces the callbacks and the view.
 */
kelo_status kelo_init(const kelo_root_view* root, const kelo_callbacks* callbacks, int is_landscape);

/* ---- Screens ---- */

kelo_status kelo_show_login(void);
kelo_status kelo_show_user_center(void);

/** The game's order: eight text fields, each with a default value until set. */
typedef struct kelo_order kelo_order;

typedef enum kelo_order_field {
  KELO_ORDER_AMOUNT = 0,
  KELO_ORDER_DESC = 1,
  KELO_ORDER_PLAYER = 2,
  KELO_ORDER_NOTIFY_URL = 3,
  KELO_ORDER_COUNT = 4,
  KELO_ORDER_SERVER = 5,
  KELO_ORDER_CODE = 6,
  KELO_ORDER_EXT = 7,
  KELO_ORDER_NUMBER = 8 /**< the game's order number, its key at the payment server (one payment per number);
                             a random one is set by kelo_show_pay when the game left it unset */
} kelo_order_field;

/** A new order with the default values, or NULL when out of memory. Free it with kelo_order_free. */
kelo_order* kelo_order_new(void);
void kelo_order_free(kelo_order* order);

/** Sets a field (copied); a NULL `value` leaves the field absent. */
kelo_status kelo_order_set(kelo_order* order, kelo_order_field field, const char* value);

/**
 * The field's value: `*value` is a copy (free with kelo_string_free), or
 * NULL when the field is absent.
 */
kelo_status kelo_order_get(const kelo_order* order, kelo_order_field field, char** value);

/** Opens the pay page for the order (copied: the order may be freed at once). */
kelo_status kelo_show_pay(const kelo_order* order);

/** A one-button message alert titled "提示". */
kelo_status kelo_show_alert(const char* message);

/** Starts a UnionPay payment with a transaction number; the result goes to the pay_result callback. */
kelo_status kelo_start_union_pay(const char* transaction_number);

/** Sets `*shown` to 1 while an SDK screen lies over the game, else 0. */
kelo_status kelo_is_screen_shown(int* shown);

/* ---- The game's events ---- */

/**
 * Records one of the game's events (as KeloSDK::recordEvent): with `commit`
 * 0 it joins the stored queue, with `commit` not 0 it is uploaded at once.
 * `data` may be NULL (no data). KELO_ERR_INVALID_ARGUMENT for a NULL or
 * empty name.
 */
kelo_status kelo_record_event(const char* name, const char* data, int commit);
/** Uploads the stored queue, oldest first. */
kelo_status kelo_commit_events(void);
/** Drops the stored queue. */
kelo_status kelo_clear_events(void);

/* ---- The GTK backend and the loop ---- */

/**
 * Lays the SDK over the game's GtkWindow (as kelo::gtk::attach) and sets
 * `*root` (free it with kelo_root_view_free). KELO_ERR_UNAVAILABLE when GTK
 * cannot start or the window is not a live GtkWindow or GtkOverlay.
 */
kelo_status kelo_gtk_attach_window(struct _GtkWindow* window, kelo_root_view** root);
/** The same over a GtkOverlay of the game (the SDK becomes its top overlay). */
kelo_status kelo_gtk_attach_overlay(struct _GtkOverlay* overlay, kelo_root_view** root);

/**
 * For a game whose window is not a GTK window (SDL2, GLFW, an engine): lays
 * the SDK's screens over the X11 window `xid` (SDL2: SDL_GetWindowWMInfo's
 * info.x11.window), as kelo::gtk::attachX11: a borderless window of the SDK
 * kept over the game's window, moved with it by kelo_gtk_pump, shown and
 * taking the input only while an SDK screen is up. Sets `*root` (free it with
 * kelo_root_view_free). KELO_ERR_INVALID_ARGUMENT for a NULL `root` or a 0
 * `xid`; KELO_ERR_UNAVAILABLE when there is no X11 display or `xid` names no
 * window.
 */
kelo_status kelo_gtk_attach_x11(unsigned long xid, kelo_root_view** root);

/**
 * For a game without a window: a new GtkWindow of the given size (shown at
 * once; owned by GTK, as any window) in `*window`. A NULL `title` is taken
 * as "". KELO_ERR_UNAVAILABLE without a display.
 */
kelo_status kelo_gtk_create_window(int width, int height, const char* title, struct _GtkWindow** window);

/**
 * The SDK's loop: pump runs what is due without blocking (once a frame);
 * run blocks until quit (or until the player closes the window that
 * kelo_gtk_create_window made); a quit while no loop runs (e.g. from a
 * failure callback told before run) makes the next run return at once.
 * KELO_ERR_NOT_INITIALIZED before the backend started
 * (kelo_gtk_attach_window/_overlay or kelo_gtk_create_window).
 */
kelo_status kelo_gtk_pump(void);
kelo_status kelo_gtk_run(void);
kelo_status kelo_gtk_quit(void);

/**
 * Takes the SDK's views off the game's window and ends its pending work;
 * every later call that shows or records anything returns KELO_ERR_SHUT_DOWN.
 */
kelo_status kelo_gtk_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* KELO_KELO_C_H */
