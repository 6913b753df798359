// GET /template/cache.php?name=NAME: the archive of the template package NAME,
// the newest of <templates dir>/NAME@VERSION (or <templates dir>/NAME), packed
// and signed once and handed out from memory until its files change. The
// answer carries an ETag; a request whose If-None-Match names it gets 304.
#include <memory>

#include <nlohmann/json.hpp>

#include "server/DevServer.h"
#include "server/PackageCache.h"
#include "server/ServerRoutes.h"

namespace kelo {
namespace {

// Whether an If-None-Match value names `etag` (weakly, as GET compares).
bool matches(const std::string& ifNoneMatch, const std::string& etag) {
  std::size_t pos = 0;
  while (pos < ifNoneMatch.size()) {
    std::size_t end = ifNoneMatch.find(',', pos);
    if (end == std::string::npos) end = ifNoneMatch.size();
    std::string tag = ifNoneMatch.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t first = tag.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    tag = tag.substr(first, tag.find_last_not_of(" \t") - first + 1);
    if (tag == "*") return true;
    if (tag.rfind("W/", 0) == 0) tag = tag.substr(2);
    if (tag == etag) return true;
  }
  return false;
}

}  // namespace

void registerTemplateRoutes(DevServer& server) {
  // The pages learn the API base URL from config.js, written for this server.
  auto cache = std::make_shared<PackageCache>(PackageCache::Inputs{
      server.templatesDir(),
      {{"config.js", "window.KELO_API = " + nlohmann::json(server.settings().apiBaseUrl).dump() + ";\n"}},
      server.serverSettings().packageSigningKey});
  server.setPackageCache(cache);
  server.addRoute("GET", "/template/cache.php", [cache](DevServer& srv, const DevRequest& request) {
    auto it = request.query.find("name");
    if (it == request.query.end() || !PackageWriter::isSafePackageName(it->second))
      return DevResponse::error(404, "unknown_package", "no such template package");
    bool missing = false;
    std::string error;
    auto package = cache->package(it->second, missing, error);
    if (missing) return DevResponse::error(404, "unknown_package", "no such template package");
    if (!package) {
      srv.note("package " + it->second + " cannot be packed: " + error);
      return DevResponse::error(500, "pack_failed", "the package could not be packed");
    }
    DevResponse response;
    response.contentType = "application/zip";
    response.headers = {{"ETag", package->etag}, {"Cache-Control", "no-cache"}};
    if (matches(request.ifNoneMatch, package->etag)) {
      response.status = 304;
      return response;
    }
    response.body = *package->bytes;
    cache->countDownload(it->second);
    return response;
  });
}

}  // namespace kelo
