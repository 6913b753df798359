// `kelo serve`: runs the development SDK API server until SIGINT or SIGTERM,
// then drains it (see DevServer::drain) and exits.
#include <sys/resource.h>

#include <csignal>
#include <iostream>

#include <glib-unix.h>
#include <glib.h>

#include "server/DevServer.h"
#include "tools/Commands.h"

namespace {

int usage() {
  std::cerr << "usage: kelo serve --settings FILE [--server-settings FILE] [--templates DIR] [--log FILE] [--clock-offset SECONDS] [--port N]\n";
  return 2;
}

std::optional<long long> parseInteger(const std::string& text) {
  try {
    size_t used = 0;
    long long value = std::stoll(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Connections take descriptors: the soft limit goes up to the hard one (the
// server's connection cap follows what it allows unless the settings name
// "max_connections").
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

int runServe(const std::vector<std::string>& args) {
  static const std::vector<std::string> known = {"--settings", "--server-settings", "--templates", "--log", "--clock-offset", "--port"};
  for (size_t i = 0; i < args.size(); ++i) {
    bool ok = false;
    for (auto& option : known) {
      if (args[i] == option && i + 1 < args.size()) {
        ok = true;
        ++i;
        break;
      }
      if (args[i].rfind(option + "=", 0) == 0) ok = true;
    }
    if (!ok) {
      std::cerr << "kelo serve: unexpected argument \"" << args[i] << "\"\n";
      return usage();
    }
  }
  auto settings = kelo::settingsFromArgs(args, "serve");
  if (!settings) return 2;
  auto serverSettings = kelo::serverSettingsFromArgs(args, "serve");
  if (!serverSettings) return 2;

  kelo::DevServerOptions options;
  std::string optionsError;
  if (!kelo::readServerOptions(serverSettings->path, options, &optionsError)) {
    std::cerr << "kelo serve: " << optionsError << "\n";
    return 2;
  }
  raiseDescriptorLimit();
  if (auto dir = kelo::optionValue(args, "--templates")) options.templatesDir = *dir;
  if (auto file = kelo::optionValue(args, "--log")) options.logFile = *file;
  if (auto text = kelo::optionValue(args, "--clock-offset")) {
    auto value = parseInteger(*text);
    if (!value) {
      std::cerr << "kelo serve: --clock-offset needs a whole number of seconds\n";
      return 2;
    }
    options.clockOffsetSeconds = *value;
  }
  if (auto text = kelo::optionValue(args, "--port")) {
    auto value = parseInteger(*text);
    if (!value || *value < 0 || *value > 65535) {
      std::cerr << "kelo serve: --port needs a number from 0 to 65535\n";
      return 2;
    }
    options.port = static_cast<int>(*value);
  }

  kelo::DevServer server;
  std::string error;
  if (!server.start(*settings, *serverSettings, options, &error)) {
    std::cerr << "kelo serve: " << error << "\n";
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  guint intSource = g_unix_signal_add(SIGINT, quitLoop, loop);
  guint termSource = g_unix_signal_add(SIGTERM, quitLoop, loop);
  std::cout << "listening on " << server.baseUrl() << std::endl;
  std::cerr << "templates from " << server.templatesDir() << std::endl;
  if (serverSettings->packageSigningKey.empty())
    std::cerr << "no package_signing_key in the server settings: packages are served unsigned" << std::endl;
  g_main_loop_run(loop);
  // Requests already taken are answered (within the drain timeout) before the
  // process goes. The signal sources stay until then: a second signal meanwhile
  // does not kill the process with the default action.
  server.drain(options.drainTimeoutSeconds);
  server.stop();
  g_source_remove(intSource);
  g_source_remove(termSource);
  g_main_loop_unref(loop);
  std::cerr << "stopped" << std::endl;
  return 0;
}

const bool registered = kelo::registerCommand(
    "serve", runServe,
    "serve --settings FILE [--server-settings FILE] [--templates DIR] [--log FILE] [--clock-offset N] [--port N]   run the development API server");

}  // namespace
