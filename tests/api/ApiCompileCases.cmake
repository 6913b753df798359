# What the public headers let a game write: each case compiles one file of
# tests/api against the public headers and expects it to compile, or to be
# refused with the given message (GCC's and clang's wording).
#   file|language flags|includes from target|expected ("ok" or a regular expression)
set(KELO_API_COMPILE_CASES
  "c_header.c|-std=c99 -Wall -Wextra -Wpedantic -Werror|kelo_sdk|ok"
  "c_header_as_cpp.cpp|-std=c++17 -Wall -Wextra -Wpedantic -Werror -fno-rtti -fno-exceptions|kelo_sdk|ok")
if(KELO_GTK)
  list(APPEND KELO_API_COMPILE_CASES
    "c_header_with_gtk.c|-std=c11 -Wall -Wextra -Werror|kelo_gtk|ok"
    "attach_gtk_handles.cpp|-std=c++17 -Wall -Wextra -Wpedantic -Werror -fno-rtti -fno-exceptions|kelo_gtk|ok"
    "attach_foreign_handle.cpp|-std=c++17|kelo_gtk|no matching function for call to .*attach"
    "attach_void_pointer.cpp|-std=c++17|kelo_gtk|no matching function for call to .*attach")
endif()

foreach(case IN LISTS KELO_API_COMPILE_CASES)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 flags)
  list(GET fields 2 target)
  list(GET fields 3 expect)
  separate_arguments(flags)
  get_filename_component(ext ${file} EXT)
  set(compiler ${CMAKE_CXX_COMPILER})
  if(ext STREQUAL ".c")
    set(compiler ${CMAKE_C_COMPILER})
  endif()
  set(name "public_api_compiles:${file}")
  add_test(NAME ${name}
    COMMAND ${compiler} ${flags} -fsyntax-only
            "-I$<JOIN:$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>,;-I>"
            ${CMAKE_CURRENT_LIST_DIR}/${file}
    COMMAND_EXPAND_LISTS)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60)
  if(NOT expect STREQUAL "ok")
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expect}")
  endif()
endforeach()
