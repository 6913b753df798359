# Proves that the build refuses what the layering forbids: each case compiles
# one file that includes one header with an internal target's include
# directories (its include view and what its links bring) and expects it to
# compile, or to stop because the header is not found there.
#
set(KELO_INCLUDE_VIEW_CASES
  "kelo_util|platform/files.h|ok"
  "kelo_util|sdk/info/InfoPayload.h|missing"
  "kelo_util|platform/common/glib_ptr.h|missing"
  "kelo_sdk_info|sdk/util/JsonText.h|ok"
  "kelo_sdk_info|sdk/report/KlLog.h|missing"
  "kelo_sdk_info|sdk/bridge/KeloWebView.h|missing"
  "kelo_sdk_info|sdk/env/SdkEnvironment.h|missing"
  "kelo_sdk_install|sdk/install/PackageManifest.h|ok"
  "kelo_sdk_install|sdk/host/KeloSDKView.h|missing"
  "kelo_sdk_install|sdk/report/KlLog.h|missing"
  "kelo_sdk_report|sdk/info/InfoPayload.h|ok"
  "kelo_sdk_report|sdk/bridge/KeloWebView.h|missing"
  "kelo_sdk_report|sdk/facade/KeloSDKCore.h|missing"
  "kelo_sdk_sandbox|platform/payment_clients.h|ok"
  "kelo_sdk_sandbox|sdk/env/SdkEnvironment.h|ok"
  "kelo_sdk_sandbox|sdk/info/InfoPayload.h|missing"
  "kelo_sdk_env|sdk/util/JsonText.h|ok"
  "kelo_sdk_env|sdk/info/InfoPayload.h|missing"
  "kelo_sdk_env|sdk/facade/KeloSDKCore.h|missing"
  "kelo_sdk_bridge|sdk/install/PackageTrust.h|ok"
  "kelo_sdk_bridge|sdk/env/SdkEnvironment.h|ok"
  "kelo_sdk_bridge|sdk/host/KeloSDKView.h|missing"
  "kelo_sdk_bridge|sdk/pay/PayChannels.h|missing"
  "kelo_sdk_pay|sdk/bridge/KeloWebView.h|ok"
  "kelo_sdk_pay|sdk/host/KeloSDKView.h|missing"
  "kelo_sdk_host|sdk/pay/PayChannels.h|ok"
  "kelo_sdk_host|sdk/facade/KeloSDKCore.h|missing"
  "kelo_sdk_host|sdk/facade/RootView.h|missing"
  "kelo_sdk_host|platform/common/soup_ptr.h|missing"
  "kelo_sdk_facade|sdk/host/KeloSDKView.h|ok"
  "kelo_sdk_facade|platform/headless/headless_backend.h|missing"
  "kelo_platform|platform/common/glib_ptr.h|ok"
  "kelo_platform|sdk/util/Settings.h|missing"
  "kelo_platform|platform/headless/headless_backend.h|missing"
  "kelo_platform_headless|platform/common/glib_ptr.h|missing"
  "kelo_server|sdk/install/PackageManifest.h|ok"
  "kelo_server|sdk/install/PackageInstaller.h|missing"
  "kelo_server|sdk/report/KlLog.h|missing"
  "kelo_server|platform/headless/fake_transport.h|missing"
)
if(KELO_GTK)
  list(APPEND KELO_INCLUDE_VIEW_CASES
    "kelo_sdk_host|platform/gtk/gtk_backend.h|missing"
    "kelo_platform_gtk|platform/headless/headless_backend.h|missing"
    "kelo_sdk_gtk|platform/gtk/gtk_backend.h|ok")
endif()

set(_probe_dir ${PROJECT_BINARY_DIR}/include-view-probes)
foreach(case IN LISTS KELO_INCLUDE_VIEW_CASES)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 expect)
  string(MAKE_C_IDENTIFIER "${target}_${header}" probe)
  file(CONFIGURE OUTPUT ${_probe_dir}/${probe}.cpp CONTENT "#include \"${header}\"\n")
  set(name "include_view:${target}:${header}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++${CMAKE_CXX_STANDARD} -fsyntax-only
            "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
            ${_probe_dir}/${probe}.cpp
    COMMAND_EXPAND_LISTS)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60)
  if(expect STREQUAL "missing")
    # Refused for the right reason: this header, not found (GCC's and clang's wording).
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${header}")
    set_tests_properties(${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory;'${pattern}' file not found")
  endif()
endforeach()
