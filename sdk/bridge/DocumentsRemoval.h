#pragma once
// Removing a named file or folder below Documents, for pages ("removeCache")
// and for the SDK's own package handling alike: one guard for both.
#include <optional>
#include <string>

namespace kelo {

// The path of Documents that `name` names, when it may be removed: a relative
// name ("/" and "\" separate components, as the engine reads them) that can
// not lead out of Documents in any percent-decoded form, holds no NUL byte,
// is not Documents itself nor one of the installer's own files, and whose every folder on the way is a real folder
// (a symbolic link on the way is refused; the last component may be one, and
// then only the link goes). Nothing otherwise.
std::optional<std::string> removableDocumentsPath(const std::string& name);

// Removes what removableDocumentsPath allows, with everything below it. True
// when something was removed.
bool removeFromDocuments(const std::string& name);

}  // namespace kelo
