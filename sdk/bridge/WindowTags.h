#pragma once
// Tags that mark the SDK's windows in the host view's stack.

namespace kelo {

inline constexpr int kLoginWindowTag = 1;     // the window named "login"
inline constexpr int kRegisterWindowTag = 2;  // the window named "register"
inline constexpr int kPayWebViewTag = 3;      // the pay web view a page opens for a cashier

}  // namespace kelo
