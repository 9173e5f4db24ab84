// Stand-in for the hook library's GC-safe holder SafePtr: while it holds an object, the
// object counts as a root of the runtime's heap.
#pragma once

#include <utility>

#include "beatsaber-hook/shared/utils/typedefs.h"

template <typename T>
struct SafePtr {
    SafePtr() = default;
    explicit SafePtr(T* object) { emplace(object); }
    SafePtr(SafePtr const& other) { emplace(other.object); }
    SafePtr(SafePtr&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    SafePtr& operator=(SafePtr const& other) {
        if (this != &other) emplace(other.object);
        return *this;
    }
    SafePtr& operator=(SafePtr&& other) noexcept {
        if (this != &other) {
            clear();
            object = std::exchange(other.object, nullptr);
        }
        return *this;
    }
    ~SafePtr() { clear(); }

    // Holds `value` instead of the current object (null empties the holder).
    void emplace(T* value) {
        if (value) standin::runtime::add_root(value);
        if (object) standin::runtime::remove_root(object);
        object = value;
    }
    void clear() { emplace(nullptr); }

    [[nodiscard]] T* ptr() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    [[nodiscard]] bool isHandleValid() const { return object != nullptr; }
    explicit operator bool() const { return object != nullptr; }

  private:
    T* object = nullptr;
};
