#pragma once
// Owning pointers for GLib and GObject values, each released the way GLib
// asks, so no path through the code frees one by hand or forgets to.
#include <glib-object.h>

#include <memory>

namespace platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Holds one reference to a GObject (or a subclass: SoupMessage, GTlsDatabase, ...).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using GCharPtr = std::unique_ptr<char, GFree>;  // a string GLib allocated

// A weak reference to a GObject: it follows the object without keeping it
// alive. GLib knows it by its address, so it is neither copied nor moved.
template <typename T>
class GWeakPtr {
 public:
  explicit GWeakPtr(T* object = nullptr) { g_weak_ref_init(&ref_, object); }
  ~GWeakPtr() { g_weak_ref_clear(&ref_); }
  GWeakPtr(const GWeakPtr&) = delete;
  GWeakPtr& operator=(const GWeakPtr&) = delete;

  void reset(T* object) { g_weak_ref_set(&ref_, object); }
  // A reference of its own to the object while the object lives, else null.
  GObjectPtr<T> lock() const { return GObjectPtr<T>(static_cast<T*>(g_weak_ref_get(&ref_))); }

 private:
  mutable GWeakRef ref_;
};

// The GError a call reports through its GError** parameter, freed at the end
// of the scope: call(..., error.out()) and then read error.get().
class GErrorHolder {
 public:
  GErrorHolder() = default;
  ~GErrorHolder() { reset(); }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;

  GError** out() {
    reset();
    return &error_;
  }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  void reset() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }
  GError* error_ = nullptr;
};

}  // namespace platform
