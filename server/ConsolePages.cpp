/*
 * Builds the console's HTML as strings: a shared head, the login form and one shell for the
 * signed-in pages. A single table of paths and titles serves the path check, the page title and
 * the nav links. The shell contains no records; it names its page in data-page and leaves an empty
 * content element for the script. The CSRF token and the problem text are escaped as they are put
 * into the markup.
 */
#include "server/ConsolePages.h"

#include <utility>

namespace kelo::console {

namespace {

struct PageInfo {
  const char* path;
  const char* title;
};

// registerConsoleRoutes lists the page paths itself, so a page added here needs its path there as
// well. The order here is the order of the nav links.
constexpr PageInfo kPages[] = {
    {"/console/events", "Events"},
    {"/console/orders", "Orders and payments"},
    {"/console/players", "Players"},
    {"/console/packages", "Packages"},
};

std::string head(const std::string& title) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>" + escapeHtml(title) + " - Kelo console</title>"
         "<link rel=\"stylesheet\" href=\"/console/console.css\">"
         "<script src=\"/console/console.js\" defer></script></head>";
}

}  // namespace

bool isPagePath(const std::string& path) {
  if (path == "/console") return true;
  for (const auto& page : kPages)
    if (path == page.path) return true;
  return false;
}

std::string signedInPage(const std::string& path, const std::string& csrf) {
  // The bare "/console" shows the events page, so its nav link is marked as current too.
  const std::string shown = path == "/console" ? "/console/events" : path;
  std::string title = "Events";
  std::string nav;
  for (const auto& page : kPages) {
    // `shown` is a std::string, so this compares the text and not two pointers.
    const bool current = shown == page.path;
    if (current) title = page.title;
    nav += std::string("<a href=\"") + page.path + "\"" + (current ? " aria-current=\"page\"" : "") + ">" +
           page.title + "</a>";
  }
  // The name is what follows the prefix: "/console/orders" gives "orders". `path` has to be one
  // that isPagePath accepts; substr throws for one shorter than the nine characters of the prefix.
  const std::string name = shown.substr(std::string("/console/").size());
  return head(title) + "<body data-page=\"" + name + "\"><header><strong>Kelo console</strong><nav>" + nav +
         "</nav><form method=\"post\" action=\"/console/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         escapeHtml(csrf) + "\"><button type=\"submit\" id=\"logout\">Log out</button></form></header>"
         "<main><h1>" + escapeHtml(title) + "</h1><p id=\"status\" role=\"status\"></p><div id=\"content\"></div>"
         "</main></body></html>";
}

// An empty `problem` leaves the alert paragraph out altogether, as on a first visit.
std::string loginPage(const std::string& csrf, const std::string& problem) {
  return head("Log in") + "<body data-page=\"login\"><main class=\"login\"><h1>Kelo console</h1>" +
         (problem.empty() ? "" : "<p id=\"problem\" role=\"alert\">" + escapeHtml(problem) + "</p>") +
         "<form method=\"post\" action=\"/console/login\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         escapeHtml(csrf) + "\"><label>Operator password <input type=\"password\" name=\"password\" id=\"password\""
         " autocomplete=\"current-password\" required autofocus></label>"
         "<button type=\"submit\" id=\"login\">Log in</button></form></main></body></html>";
}

}  // namespace kelo::console
