/* An SDL2 game in C that shows the Kelo SDK's screens over its own window
 * through the C API only (no GTK code of its own): login (a new account), the
 * user centre and one Alipay sandbox payment, rendering and counting its
 * frames all along.
 *
 * The SDK runs on a thread of its own (the SDK thread: the one that sets it
 * up and runs its loop), so that its web pages never take time from the
 * game's frames. The walk-through goes on in the SDK's callbacks on that
 * thread; the game's thread only reads a few flags.
 *
 *   kelo-sdl-game SETTINGS_FILE [--hold]
 *
 * --hold waits for the key L, then shows the login and keeps it up until the
 * game is closed (SIGTERM or its window), for looking at the screen over the
 * game and at where the input goes.
 *
 * Every line it prints starts with "kelo-sdl: ": "window 0x..." (the X11 id of
 * its window), what the SDK told it, "second frames=N screen=0|1" once a
 * second (frames drawn in that second; screen=1 when an SDK screen was up all
 * that second), "key NAME" for each key the game received, and at the end
 * "frames total=N min_with_screen=M seconds_with_screen=S". */
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <kelo/kelo_c.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WIDTH 960
#define HEIGHT 540
#define FRAME_RATE 60

static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("kelo-sdl: ");
  vprintf(format, args);
  printf("\n");
  fflush(stdout);
  va_end(args);
}

/* Where the walk-through is. The SDK thread moves it on; the flags the
 * game's thread reads are atomic. */
typedef struct game {
  const char* settings_path;
  unsigned long xid;
  int hold;
  int logged_in, user_centre_seen, pay_shown; /* SDK thread only */
  SDL_atomic_t paid, screen_up, sdk_done, sdk_failed;
} game;

static void next_screen(game* g);

static void on_login(void* user_data, const kelo_notification* notification) {
  game* g = (game*)user_data;
  char* user = NULL;
  /* "access_token" is a credential: keep it, never print it. */
  kelo_notification_string_value(notification, "username", &user);
  say("login user=%s", user ? user : "(none)");
  kelo_string_free(user);
  g->logged_in = 1;
}

static void on_close_login(void* user_data) {
  (void)user_data;
  say("login cancelled");
}

static void on_close_user_center(void* user_data) {
  game* g = (game*)user_data;
  say("user centre closed");
  g->user_centre_seen = 1;
}

static void on_close_pay(void* user_data) {
  (void)user_data;
  say("pay page closed");
}

static void on_pay_result(void* user_data, const kelo_pay_result* result) {
  game* g = (game*)user_data;
  say("pay result channel=%s status=%s signature=%s order=%s %s", result->channel, result->status,
      result->signature_valid ? "valid" : "invalid", result->order_number,
      result->outcome == KELO_PAY_PAID ? "paid" : "not paid");
  SDL_AtomicSet(&g->paid, result->outcome == KELO_PAY_PAID);
}

static void on_screen_shown(void* user_data, kelo_screen screen) {
  game* g = (game*)user_data;
  say("screen shown %s", kelo_screen_name(screen));
  SDL_AtomicSet(&g->screen_up, 1); /* a real game pauses here */
}

static void on_last_screen_closed(void* user_data) {
  game* g = (game*)user_data;
  say("last screen closed");
  SDL_AtomicSet(&g->screen_up, 0); /* ... and resumes here */
  if (!g->hold) next_screen(g);
}

static void on_failure(void* user_data, kelo_failure_code code, const char* message) {
  game* g = (game*)user_data;
  say("failure %s: %s", kelo_failure_name(code), message);
  /* The walk-through cannot go on; a real game would carry on without the SDK. */
  if (!g->hold) kelo_gtk_quit();
}

static void on_log(void* user_data, kelo_log_level level, const char* line) {
  (void)user_data;
  if (level != KELO_LOG_INFO) fprintf(stderr, "[kelo] %s\n", line);
}

/* The next screen of the walk-through, once the one before has gone. */
static void next_screen(game* g) {
  if (!g->logged_in) {
    kelo_show_login();
  } else if (g->hold) {
    return;
  } else if (!g->user_centre_seen) {
    kelo_show_user_center();
  } else if (!g->pay_shown) {
    kelo_order* order = kelo_order_new();
    if (!order) return;
    kelo_order_set(order, KELO_ORDER_AMOUNT, "6.00");
    kelo_order_set(order, KELO_ORDER_DESC, "60 gems");
    kelo_order_set(order, KELO_ORDER_PLAYER, "hero");
    g->pay_shown = 1;
    kelo_show_pay(order);
    kelo_order_free(order);
  } else {
    kelo_gtk_quit();
  }
}

/* The game's own picture: a teal field with a white bar sweeping across the
 * top, one step a frame, over the whole window whatever its size. */
static void draw(SDL_Renderer* renderer, Uint64 frame) {
  SDL_Rect bar;
  int width = WIDTH, height = HEIGHT;
  SDL_GetRendererOutputSize(renderer, &width, &height);
  SDL_SetRenderDrawColor(renderer, 30, 140, 120, 255);
  SDL_RenderClear(renderer);
  bar.x = (int)(frame * 8 % (Uint64)(width > 0 ? width : WIDTH));
  bar.y = 0;
  bar.w = 80;
  bar.h = 24;
  SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
  SDL_RenderFillRect(renderer, &bar);
  SDL_RenderPresent(renderer);
}

static unsigned long x11_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return (unsigned long)info.info.x11.window;
}

/* Sets the SDK up over the game's window. 0 on success. */
static int start_kelo(const char* settings_path, unsigned long xid, game* g) {
  kelo_settings* settings = NULL;
  char* error = NULL;
  kelo_root_view* root = NULL;
  kelo_callbacks callbacks;
  kelo_status status;

  if (kelo_settings_load(settings_path, &settings, &error) != KELO_OK) {
    fprintf(stderr, "kelo-sdl-game: %s\n", error ? error : "the settings do not load");
    kelo_string_free(error);
    return 1;
  }
  status = kelo_gtk_attach_x11(xid, &root);
  if (status == KELO_OK) status = kelo_set_settings(settings);
  kelo_settings_free(settings);
  if (status != KELO_OK) {
    fprintf(stderr, "kelo-sdl-game: the SDK cannot start: %s\n", kelo_status_name(status));
    kelo_root_view_free(root);
    return 1;
  }
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.user_data = g;
  callbacks.login = on_login;
  callbacks.close_login = on_close_login;
  callbacks.close_user_center = on_close_user_center;
  callbacks.close_pay = on_close_pay;
  callbacks.pay_result = on_pay_result;
  callbacks.screen_shown = on_screen_shown;
  callbacks.last_screen_closed = on_last_screen_closed;
  callbacks.failure = on_failure;
  status = kelo_init(root, &callbacks, 1);
  kelo_root_view_free(root);
  if (status != KELO_OK) {
    fprintf(stderr, "kelo-sdl-game: kelo_init: %s\n", kelo_status_name(status));
    return 1;
  }
  return 0;
}

/* The SDK thread: sets the SDK up over the game's window, shows the first
 * screen and runs the SDK's loop until the walk-through ends or the game
 * asks it to stop. */
static int sdk_thread(void* data) {
  game* g = (game*)data;
  if (start_kelo(g->settings_path, g->xid, g) != 0) {
    SDL_AtomicSet(&g->sdk_failed, 1);
    SDL_AtomicSet(&g->sdk_done, 1);
    return 1;
  }
  say("started");
  if (!g->hold) next_screen(g);
  kelo_gtk_run();
  kelo_gtk_shutdown();
  SDL_AtomicSet(&g->sdk_done, 1);
  return 0;
}

static void show_login(void* user_data) {
  next_screen((game*)user_data);
}

static void stop_sdk(void* user_data) {
  (void)user_data;
  kelo_gtk_quit();
}

/* Frames drawn in each second, and the fewest in a second that an SDK screen
 * was up from start to end. */
typedef struct frame_count {
  Uint64 total, this_second, second_start;
  int screen_all_second;
  long min_with_screen;
  long seconds_with_screen;
} frame_count;

static void count_frame(frame_count* c, int screen_shown, Uint64 now, Uint64 ticks_per_second) {
  ++c->total;
  ++c->this_second;
  if (!screen_shown) c->screen_all_second = 0;
  if (now - c->second_start < ticks_per_second) return;
  say("second frames=%lu screen=%d", (unsigned long)c->this_second, c->screen_all_second);
  if (c->screen_all_second) {
    ++c->seconds_with_screen;
    if (c->min_with_screen < 0 || (long)c->this_second < c->min_with_screen) c->min_with_screen = (long)c->this_second;
  }
  c->this_second = 0;
  c->second_start = now;
  c->screen_all_second = screen_shown;
}

int main(int argc, char** argv) {
  game g;
  frame_count frames;
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Thread* sdk;
  Uint64 ticks_per_second, frame_ticks, next_frame;
  int running = 1, stop_asked = 0, status = 0;
  Uint64 stop_deadline = 0;

  if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--hold") != 0)) {
    fprintf(stderr, "usage: kelo-sdl-game SETTINGS_FILE [--hold]\n");
    return 2;
  }
  memset(&g, 0, sizeof g);
  g.settings_path = argv[1];
  g.hold = argc == 3;
  kelo_set_log_sink(on_log, NULL);

  /* The SDK lays its screens over X11 windows (XWayland under Wayland). */
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "kelo-sdl-game: SDL: %s\n", SDL_GetError());
    return 1;
  }
  window = SDL_CreateWindow("Kelo SDL Game", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH, HEIGHT,
                            SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : NULL;
  g.xid = window ? x11_window_of(window) : 0;
  if (!renderer || !g.xid) {
    fprintf(stderr, "kelo-sdl-game: no X11 window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  draw(renderer, 0);
  say("window 0x%lx", g.xid);
  sdk = SDL_CreateThread(sdk_thread, "kelo-sdk", &g);
  if (!sdk) {
    fprintf(stderr, "kelo-sdl-game: no thread: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }

  memset(&frames, 0, sizeof frames);
  frames.min_with_screen = -1;
  ticks_per_second = SDL_GetPerformanceFrequency();
  frame_ticks = ticks_per_second / FRAME_RATE;
  frames.second_start = next_frame = SDL_GetPerformanceCounter();
  while (running) {
    SDL_Event event;
    Uint64 now;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT && !stop_asked) {
        stop_asked = 1;
        stop_deadline = SDL_GetPerformanceCounter() + 5 * SDL_GetPerformanceFrequency();
        kelo_post_to_sdk_thread(stop_sdk, NULL);
      }
      if (event.type == SDL_KEYDOWN) {
        say("key %s", SDL_GetKeyName(event.key.keysym.sym));
        if (g.hold && event.key.keysym.sym == SDLK_l) kelo_post_to_sdk_thread(show_login, &g);
      }
    }
    draw(renderer, frames.total);
    now = SDL_GetPerformanceCounter();
    count_frame(&frames, SDL_AtomicGet(&g.screen_up), now, ticks_per_second);
    if (SDL_AtomicGet(&g.sdk_done)) running = 0;
    if (stop_asked && now > stop_deadline) {
      /* The player wants out: the game does not wait on the SDK for long. */
      say("the SDK did not stop in time; leaving");
      fflush(stdout);
      _Exit(1);
    }
    /* A steady frame rate: wait for the next frame's turn; a frame that came
     * late is made up by the next ones, unless the game fell far behind. */
    next_frame += frame_ticks;
    if (next_frame > now) SDL_Delay((Uint32)((next_frame - now) * 1000 / ticks_per_second));
    else if (now - next_frame > 3 * frame_ticks) next_frame = now;
  }

  say("frames total=%lu min_with_screen=%ld seconds_with_screen=%ld", (unsigned long)frames.total,
      frames.min_with_screen, frames.seconds_with_screen);
  SDL_WaitThread(sdk, NULL);
  if (SDL_AtomicGet(&g.sdk_failed) || (!g.hold && !SDL_AtomicGet(&g.paid))) status = 1;
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  say("finished");
  return status;
}
