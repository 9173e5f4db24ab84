// Stand-in for the hook library's GC-safe holder SafePtr. Like the real one it keeps a shared
// handle: copies share it, the last one to let go releases the object's GC root. Making a
// holder for an object before the runtime is initialised throws CreatedTooEarlyException;
// reading the object of a holder that has no handle (default-made or cleared) throws
// NullHandleException. A handle may hold null: isHandleValid() is then true, ptr() null.
#pragma once

#include <memory>
#include <utility>

#include "beatsaber-hook/shared/utils/il2cpp-utils-exceptions.hpp"
#include "beatsaber-hook/shared/utils/typedefs.h"

struct CreatedTooEarlyException : il2cpp_utils::exceptions::StackTraceException {
    CreatedTooEarlyException()
        : il2cpp_utils::exceptions::StackTraceException(
              "A SafePtr<T> instance was created too early or a necessary GC function was not "
              "found!") {}
};
struct NullHandleException : il2cpp_utils::exceptions::StackTraceException {
    NullHandleException()
        : il2cpp_utils::exceptions::StackTraceException(
              "A SafePtr<T> instance is holding a null handle!") {}
};

template <class T, bool AllowUnity = false>
struct SafePtr {
    SafePtr() = default;
    SafePtr(T* object) : handle(makeHandle(object)) {}
    SafePtr(SafePtr const&) = default;
    SafePtr(SafePtr&&) = default;
    SafePtr& operator=(SafePtr const&) = default;
    SafePtr& operator=(SafePtr&&) = default;
    SafePtr& operator=(T* other) {
        emplace(other);
        return *this;
    }
    ~SafePtr() = default;

    void clear() { handle.reset(); }
    void emplace(T* other) {
        clear();
        handle = makeHandle(other);
    }

    [[nodiscard]] bool isHandleValid() const noexcept { return static_cast<bool>(handle); }
    T* ptr() const {
        if (!handle) throw NullHandleException();
        return handle->instance;
    }
    operator bool() const noexcept { return isHandleValid() && handle->instance; }
    T* operator->() const { return ptr(); }
    T& operator*() const { return *ptr(); }
    explicit operator T*() const { return ptr(); }

  private:
    struct Handle {
        T* instance;
        explicit Handle(T* object) : instance(object) {
            if (instance) hostplatform::runtime::add_root(instance);
        }
        Handle(Handle const&) = delete;
        Handle& operator=(Handle const&) = delete;
        ~Handle() {
            if (instance) hostplatform::runtime::remove_root(instance);
        }
    };
    static std::shared_ptr<Handle> makeHandle(T* object) {
        if (!hostplatform::runtime::initialized()) throw CreatedTooEarlyException();
        return std::make_shared<Handle>(object);
    }
    std::shared_ptr<Handle> handle;
};
