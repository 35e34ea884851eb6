/*
 * Copying adds a reference, moving transfers it and destruction drops it, so each non-null holder
 * accounts for one.
 */
#pragma once
#include <glib-object.h>

#include <utility>

namespace wenmar::platform::linux_ {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns.
    explicit GObjectPtr(T* adopt) : p_(adopt) {}
    static GObjectPtr ref(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // The argument arrives already copied or moved; after the swap it carries the old pointer and
    // releases it on return, which also covers self-assignment.
    GObjectPtr& operator=(GObjectPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GObjectPtr() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace wenmar::platform::linux_
