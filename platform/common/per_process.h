#pragma once
// One object of a kind for the process, made on first use and never destroyed,
// whose threads and locks belong to the process that made them. A child forked
// while one of its threads held its lock would wait for that lock forever, and
// the parent's threads are not in the child: a forked child starts with an
// object of its own (the parent's is left as it is).
#include <pthread.h>

namespace platform {

template <typename T>
T& perProcess() {
  static T* instance = nullptr;
  static bool made = [] {
    instance = new T;
    ::pthread_atfork(nullptr, nullptr, [] { instance = new T; });
    return true;
  }();
  (void)made;
  return *instance;
}

}  // namespace platform
