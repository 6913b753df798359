# kelo_bundle(<target> [INFO_PLIST <file>] [PACKAGES <NAME.zip>...]
#             [SETTINGS <settings.json>] [DESTINATION <folder>])
#
# Makes the game <target> carry what the SDK needs at run time beside its
# executable, in the build and when installed (install(), under DESTINATION,
# default "bin": where the game installs its executable):
#   kelo/web-extensions/libkelo_page_channel.so   the web process extension
#   Info.plist            INFO_PLIST, else the SDK's template (with a warning)
#   vusk_btn_close.png    the close button of the pay web view
#   kelo/packages/        PACKAGES: signed template packages (as the API server
#                         serves them, e.g. `kelo pack --settings`) installed
#                         without the network the first time they are wanted
#   the CA file named by "ca_file" of SETTINGS, in Debug builds only (a
#   development server's CA; a release build trusts the system store)
# The SDK looks beside the executable first, so the game's folder works
# wherever it is moved. Defined by find_package(Kelo) and by add_subdirectory.
include_guard(GLOBAL)

function(kelo_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INFO_PLIST;SETTINGS;DESTINATION" "PACKAGES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kelo_bundle(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kelo_bundle(${target}): no such target")
  endif()
  get_property(files GLOBAL PROPERTY KELO_BUNDLE_FILES_DIR)
  if(TARGET Kelo::page_channel)
    set(extension Kelo::page_channel)
  else()
    message(FATAL_ERROR "kelo_bundle(${target}): Kelo was built without its GTK backend (no web process extension)")
  endif()
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION bin)
  endif()
  if(ARG_INFO_PLIST)
    get_filename_component(plist "${ARG_INFO_PLIST}" ABSOLUTE)
  else()
    message(WARNING "kelo_bundle(${target}): no INFO_PLIST given, the SDK's template ${files}/Info.plist is used: "
                    "copy it, fill in the game's values and pass it as INFO_PLIST")
    set(plist "${files}/Info.plist")
  endif()

  set(dir "$<TARGET_FILE_DIR:${target}>")
  set(copy ${CMAKE_COMMAND} -E copy_if_different)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/kelo/web-extensions"
    COMMAND ${copy} "$<TARGET_FILE:${extension}>" "${dir}/kelo/web-extensions/"
    COMMAND ${copy} "${plist}" "${dir}/Info.plist"
    COMMAND ${copy} "${files}/vusk_btn_close.png" "${dir}/")
  install(FILES "$<TARGET_FILE:${extension}>" DESTINATION "${ARG_DESTINATION}/kelo/web-extensions")
  install(FILES "${plist}" "${files}/vusk_btn_close.png" DESTINATION "${ARG_DESTINATION}")

  set(packages)
  foreach(package IN LISTS ARG_PACKAGES)
    get_filename_component(package "${package}" ABSOLUTE)
    get_filename_component(name "${package}" NAME)
    if(NOT name MATCHES "^[A-Za-z0-9_-][A-Za-z0-9_.-]*\\.zip$")
      message(FATAL_ERROR "kelo_bundle(${target}): ${package}: a package is named NAME.zip after the package it holds")
    endif()
    list(APPEND packages "${package}")
  endforeach()
  if(packages)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/kelo/packages"
                         COMMAND ${copy} ${packages} "${dir}/kelo/packages/")
    install(FILES ${packages} DESTINATION "${ARG_DESTINATION}/kelo/packages")
  endif()

  if(ARG_SETTINGS)
    get_filename_component(settings "${ARG_SETTINGS}" ABSOLUTE)
    file(READ "${settings}" text)
    string(JSON ca ERROR_VARIABLE no_ca GET "${text}" ca_file)
    if(NOT no_ca AND ca)
      if(NOT IS_ABSOLUTE "${ca}")
        get_filename_component(settings_dir "${settings}" DIRECTORY)
        set(ca "${settings_dir}/${ca}")
      endif()
      if(NOT EXISTS "${ca}")
        message(FATAL_ERROR "kelo_bundle(${target}): ${ca}, the ca_file of ${settings}, does not exist")
      endif()
      # Only a development build carries the CA of a development server.
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E "$<IF:$<CONFIG:Debug>,copy_if_different,true>" "${ca}" "${dir}/")
      install(FILES "${ca}" DESTINATION "${ARG_DESTINATION}" CONFIGURATIONS Debug)
    endif()
  endif()

  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
  get_target_property(built ${extension} ALIASED_TARGET)
  if(built)
    add_dependencies(${target} ${built})
  endif()
  # A game linked to Kelo's shared libraries finds them where they were installed.
  set_property(TARGET ${target} PROPERTY INSTALL_RPATH_USE_LINK_PATH TRUE)
endfunction()
