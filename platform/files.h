#pragma once
// Small file helpers: atomic writes, whole-file reads, folders, digests.
#include <optional>
#include <string>

namespace platform {

// Writes data to path atomically: a temp file beside it (given mode), fsync,
// rename over path, fsync of the folder. Creates missing parent folders.
bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);
// Creates path with data, whole or not at all, unless a file is already there
// (false then, the file untouched). Creates missing parent folders.
bool createFileExclusively(const std::string& path, const std::string& data, unsigned mode = 0644);
std::optional<std::string> readFile(const std::string& path);
// Creates the folder (and parents) when missing, giving the last one `mode`.
bool ensureDirectory(const std::string& path, unsigned mode = 0755);
std::string sha256Hex(const std::string& data);

}  // namespace platform
