# The libraries the SDK is built on, as imported targets. Used by the build and
# by an installed package's KeloConfig.cmake, so a game never looks for them
# itself. KELO_WITH_GTK adds the GTK/WebKit backend's.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)

macro(_kelo_pkg_modules prefix)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  endif()
endmacro()

_kelo_pkg_modules(GLIB glib-2.0 gio-2.0 gobject-2.0)
_kelo_pkg_modules(SOUP libsoup-3.0)
_kelo_pkg_modules(MINIZIP minizip)
_kelo_pkg_modules(LIBDEFLATE libdeflate)
_kelo_pkg_modules(PLIST libplist-2.0)
_kelo_pkg_modules(SECRET libsecret-1)
if(KELO_WITH_GTK)
  _kelo_pkg_modules(WEBKIT webkitgtk-6.0 gtk4 gtk4-x11 x11)
endif()
