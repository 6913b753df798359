# `cmake --install`: the public headers, the SDK's libraries, the web process
# extension, the bundle files, the `kelo` tool, the CMake package (Kelo::sdk,
# Kelo::gtk, kelo_bundle) and kelo.pc.
include(CMakePackageConfigHelpers)
set(KELO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelo)

# Only the public folder: the internal headers stay in the source tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kelo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

# The internal libraries go along (a static Kelo::sdk needs them at link time)
# under names of their own; their headers do not.
set_target_properties(kelo_util PROPERTIES EXPORT_NAME internal_util)
set_target_properties(kelo_package PROPERTIES EXPORT_NAME internal_package)
set_target_properties(kelo_platform PROPERTIES EXPORT_NAME internal_platform)
set(_kelo_exported kelo_sdk kelo_util kelo_package kelo_platform)
if(KELO_GTK)
  set_target_properties(kelo_platform_gtk PROPERTIES EXPORT_NAME internal_platform_gtk)
  list(APPEND _kelo_exported kelo_platform_gtk kelo_gtk)
  install(TARGETS kelo_page_channel EXPORT KeloTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kelo/web-extensions)
endif()
install(TARGETS ${_kelo_exported} EXPORT KeloTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelo AND KELO_BUILD_SERVER)
  install(TARGETS kelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The pages `kelo serve` packs (found from the tool as ../share/kelo/templates).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelo/templates)
endif()

# The files a game carries beside its executable (kelo_bundle): the template
# Info.plist the game edits and the pay web view's close button.
set(KELO_INSTALL_BUNDLEDIR ${CMAKE_INSTALL_DATADIR}/kelo/bundle)
install(FILES ${PROJECT_SOURCE_DIR}/bundle/Info.plist ${PROJECT_SOURCE_DIR}/bundle/vusk_btn_close.png
        DESTINATION ${KELO_INSTALL_BUNDLEDIR})

install(EXPORT KeloTargets NAMESPACE Kelo:: DESTINATION ${KELO_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KeloConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/KeloConfig.cmake INSTALL_DESTINATION ${KELO_INSTALL_CMAKEDIR}
  PATH_VARS KELO_INSTALL_BUNDLEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/KeloConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/KeloConfig.cmake ${PROJECT_BINARY_DIR}/package/KeloConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/KeloDependencies.cmake ${PROJECT_SOURCE_DIR}/cmake/KeloBundle.cmake
        DESTINATION ${KELO_INSTALL_CMAKEDIR})

# kelo.pc, relative to where it lies so that `cmake --install --prefix` moves it whole.
set(_kelo_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KELO_PC_PREFIX /root/${_kelo_pc_dir} /root)
string(REGEX REPLACE "/$" "" KELO_PC_PREFIX "${KELO_PC_PREFIX}")
set(KELO_PC_MODULES "glib-2.0 gio-2.0 gobject-2.0 libsoup-3.0 libplist-2.0 minizip libdeflate libcrypto zlib libsecret-1")
# Each library before those it uses, for a static link.
set(KELO_PC_LIBS "-lkelo_sdk -lkelo_package -lkelo_util -lkelo_platform")
if(KELO_GTK)
  set(KELO_PC_MODULES "${KELO_PC_MODULES} webkitgtk-6.0 gtk4 gtk4-x11 x11")
  set(KELO_PC_LIBS "-lkelo_gtk -lkelo_sdk -lkelo_package -lkelo_util -lkelo_platform_gtk -lkelo_platform")
endif()
if(BUILD_SHARED_LIBS)
  # The shared libraries carry their own dependencies.
  set(KELO_PC_REQUIRES "")
  set(KELO_PC_REQUIRES_PRIVATE "${KELO_PC_MODULES}")
else()
  # A static link names every library the SDK's code calls.
  set(KELO_PC_REQUIRES "${KELO_PC_MODULES}")
  set(KELO_PC_REQUIRES_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelo.pc.in ${PROJECT_BINARY_DIR}/package/kelo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/kelo.pc DESTINATION ${_kelo_pc_dir})
