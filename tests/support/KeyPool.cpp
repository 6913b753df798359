/*
 * Lends key sets from a mutex-guarded pool: borrowing marks a slot with the holder's address,
 * returning clears the mark and keeps the keys for the next borrower.
 */
#include "tests/support/KeyPool.h"

#include <deque>
#include <mutex>

namespace kelo::test {
namespace {

// A null holder marks a free slot, so borrowers must pass a non-null address.
struct Slot {
  DevKeySet keys;
  const void* holder = nullptr;
};

std::mutex poolMutex;
std::deque<Slot> pool;  // a deque keeps lent references valid as it grows

}  // namespace

const DevKeySet& borrowDevKeys(const void* holder) {
  std::lock_guard<std::mutex> lock(poolMutex);
  for (Slot& slot : pool) {
    if (slot.holder == nullptr) {
      slot.holder = holder;
      return slot.keys;
    }
  }
  pool.push_back(Slot{DevKeys::generate(), holder});
  return pool.back().keys;
}

void returnDevKeys(const void* holder) {
  std::lock_guard<std::mutex> lock(poolMutex);
  for (Slot& slot : pool)
    if (slot.holder == holder) slot.holder = nullptr;
}

}  // namespace kelo::test
