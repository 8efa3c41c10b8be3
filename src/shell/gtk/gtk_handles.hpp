/*
 * Deleters that let std::unique_ptr own GLib resources: a GObject reference is dropped with
 * g_object_unref, a string with g_free, an error with g_error_free.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace launcher::inline shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// An owned reference to a GObject of type T.
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  // g_free ignores a null pointer, so no check is needed here.
  void operator()(gpointer memory) const { g_free(memory); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};

using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace launcher::inline shell
