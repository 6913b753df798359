// GET /template/cache.php?name=NAME: the archive of the template package NAME,
// packed on request from <templates dir>/NAME.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "server/DevServer.h"
#include "server/PackageWriter.h"
#include "server/ServerRoutes.h"

namespace kelo {

void registerTemplateRoutes(DevServer& server) {
  server.addRoute("GET", "/template/cache.php", [](DevServer& srv, const DevRequest& request) {
    auto it = request.query.find("name");
    if (it == request.query.end() || !PackageWriter::isSafePackageName(it->second) ||
        it->second == PackageWriter::kCommonFolder)
      return DevResponse::error(404, "unknown_package", "no such template package");
    std::string dir = srv.templatesDir() + "/" + it->second;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return DevResponse::error(404, "unknown_package", "no such template package");
    std::string error;
    // The pages learn the API base URL from config.js, written for this server.
    std::vector<GeneratedFile> generated = PackageWriter::commonFiles(srv.templatesDir() + "/" + PackageWriter::kCommonFolder);
    generated.push_back({"config.js", "window.KELO_API = " + nlohmann::json(srv.settings().apiBaseUrl).dump() + ";\n"});
    auto bytes = PackageWriter::zipBytes(dir, it->second, &error, generated, srv.serverSettings().packageSigningKey);
    if (!bytes) return DevResponse::error(500, "pack_failed", "the package could not be packed");
    DevResponse response;
    response.contentType = "application/zip";
    response.body = std::move(*bytes);
    return response;
  });
}

}  // namespace kelo
