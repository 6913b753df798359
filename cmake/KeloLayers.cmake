# The layers. Each of Kelo's internal targets - the platform's parts, the SDK's
# parts and libraries, the server, the tool, the demo and the tour - is a layer
# declared with kelo_layer(): it compiles against an include view of its own, a
# folder under build/include-views/ holding links to the headers it may include
# and nothing else, made from the layers it uses. An include of a layer it does
# not use is not found ("No such file or directory") and the build stops.
#
#   kelo_layer(<target> [GAME_FACING] [FOLDERS <entry>...] [OWN <entry>...]
#              [USES <layer>...] [LINKS <library>...])
#
#   FOLDERS      the layer's folders (or single headers), relative to the source
#                tree: its own view holds them, and so does the view of every
#                layer that uses it;
#   OWN          folders (or headers) the layer sees but does not show to its
#                users: a backend's internals;
#   USES         the layers it depends on, each declared before it: each is
#                linked and what it shows is added to the view. A USES line is
#                the one place an arrow of the layer graph is written;
#   LINKS        libraries from outside Kelo;
#   GAME_FACING  a library a game links: its users see the public headers
#                (include/kelo) only, never the folders behind it.
#
# A layer shows its FOLDERS and what the layers it uses show (a game-facing
# one shows nothing). The SDK's parts (kelo_sdk_part in sdk/CMakeLists.txt) are
# object libraries whose code lives in kelo_sdk: a layer outside the SDK that
# uses a part sees its folders and links kelo_sdk. A header-only layer (an
# INTERFACE library) adds its folders only.
#
# The graph, one line a layer in the order they were declared, is written to
# build/layers.txt; scripts/check-layers holds the README's Layout section to it.
# A view is made at configure time: a header added to a folder a view links
# whole is seen at once, one linked file by file after the next configure,
# which the glob that lists it triggers.

set(KELO_INCLUDE_VIEWS_DIR ${PROJECT_BINARY_DIR}/include-views)

# Drops from the list in <var> every entry that lies inside another one: a
# folder's link already holds it, and a link made through it would land in the
# source tree.
function(_kelo_outermost_entries var)
  set(entries ${${var}})
  list(REMOVE_DUPLICATES entries)
  set(kept "")
  foreach(entry IN LISTS entries)
    set(inside FALSE)
    foreach(other IN LISTS entries)
      string(FIND "${entry}" "${other}/" at)
      if(at EQUAL 0)
        set(inside TRUE)
      endif()
    endforeach()
    if(NOT inside)
      list(APPEND kept ${entry})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# Makes ${KELO_INCLUDE_VIEWS_DIR}/<name> holding a link for every entry at the
# same relative path, and sets <out-var> to that folder.
function(_kelo_include_view name out_var)
  set(view ${KELO_INCLUDE_VIEWS_DIR}/${name})
  # Links only: removing the view never touches the sources it points at.
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  set(entries ${ARGN})
  _kelo_outermost_entries(entries)
  foreach(entry IN LISTS entries)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
      message(FATAL_ERROR "include view ${name}: ${entry} does not exist")
    endif()
    get_filename_component(parent ${view}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${view}/${entry} SYMBOLIC)
  endforeach()
  set(${out_var} ${view} PARENT_SCOPE)
endfunction()

function(kelo_layer target)
  cmake_parse_arguments(LAYER "GAME_FACING" "" "FOLDERS;OWN;USES;LINKS" ${ARGN})
  get_target_property(type ${target} TYPE)
  get_target_property(is_part ${target} KELO_SDK_PART)
  set(view_entries ${LAYER_FOLDERS} ${LAYER_OWN})
  set(shown ${LAYER_FOLDERS})
  set(links "")
  foreach(used IN LISTS LAYER_USES)
    get_property(declared GLOBAL PROPERTY KELO_LAYERS)
    if(NOT used IN_LIST declared)
      message(FATAL_ERROR "layer ${target} uses ${used}, which is no layer declared before it")
    endif()
    get_target_property(used_shown ${used} KELO_LAYER_SHOWS)
    if(used_shown)
      list(APPEND view_entries ${used_shown})
      list(APPEND shown ${used_shown})
    endif()
    get_target_property(used_type ${used} TYPE)
    get_target_property(used_part ${used} KELO_SDK_PART)
    if(used_type STREQUAL "INTERFACE_LIBRARY")
      # Headers only: nothing to link.
    elseif(used_part AND NOT is_part)
      if(NOT target STREQUAL "kelo_sdk")
        list(APPEND links kelo_sdk)
      endif()
    else()
      list(APPEND links ${used})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES view_entries)
  list(REMOVE_DUPLICATES shown)
  list(REMOVE_DUPLICATES links)
  if(LAYER_GAME_FACING)
    set(shown "")
  endif()

  # A layer without folders of its own (kelo_sdk, which gathers the parts'
  # objects) compiles nothing and needs no view.
  if(NOT LAYER_FOLDERS AND NOT LAYER_OWN)
    set(view_entries "")
  endif()
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    if(view_entries)
      _kelo_include_view(${target} view ${view_entries})
      target_include_directories(${target} PRIVATE ${view})
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE ${links} ${LAYER_LINKS})
    else()
      target_link_libraries(${target} PUBLIC ${links} ${LAYER_LINKS})
    endif()
  endif()
  set_property(TARGET ${target} PROPERTY KELO_LAYER_SHOWS ${shown})
  set_property(TARGET ${target} PROPERTY KELO_LAYER_VIEW ${view_entries})
  set_property(TARGET ${target} PROPERTY KELO_LAYER_FOLDERS ${LAYER_FOLDERS} ${LAYER_OWN})
  set_property(TARGET ${target} PROPERTY KELO_LAYER_USES ${LAYER_USES})
  set_property(TARGET ${target} PROPERTY KELO_LAYER_LINKS ${LAYER_LINKS})
  set_property(GLOBAL APPEND PROPERTY KELO_LAYERS ${target})
endfunction()

# How a layer's folders read in the graph: headers listed one by one read as
# their folder's "*.h" when there are several of them.
function(_kelo_layer_folders_text layer out_var)
  get_target_property(entries ${layer} KELO_LAYER_FOLDERS)
  if(NOT entries)
    set(${out_var} "-" PARENT_SCOPE)
    return()
  endif()
  _kelo_outermost_entries(entries)
  set(words "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "\\.h$")
      get_filename_component(dir ${entry} DIRECTORY)
      set(same ${entries})
      list(FILTER same INCLUDE REGEX "^${dir}/[^/]+\\.h$")
      list(LENGTH same count)
      if(count GREATER 1)
        set(entry "${dir}/*.h")
      endif()
    endif()
    list(APPEND words ${entry})
  endforeach()
  list(REMOVE_DUPLICATES words)
  list(JOIN words " " text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Writes the layer graph to <file>: "layer  folders  -> the layers it uses".
function(kelo_write_layer_graph file)
  get_property(layers GLOBAL PROPERTY KELO_LAYERS)
  set(text "")
  foreach(layer IN LISTS layers)
    _kelo_layer_folders_text(${layer} folders)
    get_target_property(uses ${layer} KELO_LAYER_USES)
    set(line "${layer}")
    string(LENGTH "${line}" length)
    while(length LESS 24)
      string(APPEND line " ")
      math(EXPR length "${length} + 1")
    endwhile()
    string(APPEND line "${folders}")
    if(uses)
      list(JOIN uses " " arrows)
      string(LENGTH "${line}" length)
      while(length LESS 48)
        string(APPEND line " ")
        math(EXPR length "${length} + 1")
      endwhile()
      string(APPEND line " -> ${arrows}")
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()
