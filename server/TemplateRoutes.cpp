// GET /template/cache.php?name=NAME: the archive of the template package NAME,
// the newest of <templates dir>/NAME@VERSION (or <templates dir>/NAME), packed
// and signed once and handed out from memory until its files change. The
// answer carries an ETag; a request whose If-None-Match names it gets 304.
// A package already packed is answered by the thread that read the request;
// one to pack (first asked for, or changed) is packed on a worker.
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

// The package's bytes (shared with the cache, not copied, and counted as a
// download), or 304 when the client holds them already.
DevResponse packageAnswer(const DevRequest& request, const PackageCache::Package& package, PackageCache& cache,
                          const std::string& name) {
  DevResponse response;
  response.contentType = "application/zip";
  response.headers = {{"ETag", package.etag}, {"Cache-Control", "no-cache"}};
  if (matches(request.ifNoneMatch, package.etag)) {
    response.status = 304;
    return response;
  }
  response.sharedBody = package.bytes;
  cache.countDownload(name);
  return response;
}

const std::string* packageName(const DevRequest& request) {
  auto it = request.query.find("name");
  if (it == request.query.end() || !PackageWriter::isSafePackageName(it->second)) return nullptr;
  return &it->second;
}

}  // namespace

void registerTemplateRoutes(DevServer& server) {
  // The pages learn the API base URL from config.js, written for this server.
  auto cache = std::make_shared<PackageCache>(PackageCache::Inputs{
      server.templatesDir(),
      {PackageWriter::configScript(server.settings().apiBaseUrl)},
      server.serverSettings().packageSigningKey});
  server.setPackageCache(cache);
  auto handler = [cache](DevServer& srv, const DevRequest& request) {
    const std::string* name = packageName(request);
    if (!name) return DevResponse::error(404, "unknown_package", "no such template package");
    bool missing = false;
    std::string error;
    auto package = cache->package(*name, missing, error);
    if (missing) return DevResponse::error(404, "unknown_package", "no such template package");
    if (!package) {
      srv.note("package " + *name + " cannot be packed: " + error);
      return DevResponse::error(500, "pack_failed", "the package could not be packed");
    }
    return packageAnswer(request, *package, *cache, *name);
  };
  auto quick = [cache](DevServer&, const DevRequest& request) -> std::optional<DevResponse> {
    const std::string* name = packageName(request);
    auto package = name ? cache->current(*name) : std::nullopt;
    if (!package) return std::nullopt;
    return packageAnswer(request, *package, *cache, *name);
  };
  server.addRoute("GET", "/template/cache.php", handler, {}, quick);
}

}  // namespace kelo
