# Include views: each of Kelo's internal targets compiles against a folder of
# its own under the build tree that holds links to exactly the headers its
# layer may include, instead of the whole source tree. An include the layering
# forbids then fails to compile ("No such file or directory").
#
# A view is made at configure time; a header added to a folder a view links
# whole is seen at once, one added to a folder linked file by file (the
# platform's interfaces) after the next configure, which the glob that lists
# them triggers.

set(KELO_INCLUDE_VIEWS_DIR ${PROJECT_BINARY_DIR}/include-views)

# kelo_include_view(<name> <out-var> <entry>...)
# Makes ${KELO_INCLUDE_VIEWS_DIR}/<name> holding a link for every entry, a path
# relative to the source tree (a folder or a file), at the same relative path.
# Sets <out-var> to the view's folder.
function(kelo_include_view name out_var)
  if(NOT KELO_INCLUDE_VIEWS_DIR)
    message(FATAL_ERROR "include view ${name}: KELO_INCLUDE_VIEWS_DIR is not set")
  endif()
  set(view ${KELO_INCLUDE_VIEWS_DIR}/${name})
  # Links only: removing the view never touches the sources it points at.
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
      message(FATAL_ERROR "include view ${name}: ${entry} does not exist")
    endif()
    get_filename_component(parent ${view}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${view}/${entry} SYMBOLIC)
  endforeach()
  set(${out_var} ${view} PARENT_SCOPE)
endfunction()
