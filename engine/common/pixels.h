// Pixel storage: a vector whose elements are left uninitialised when it is sized without a value.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velumo {

// std::allocator, except that an element made without arguments is default-initialised: sizing a vector
// for pixels that are about to be written whole (a decoded photo, a turned or scaled image, a map
// computed pixel by pixel) then costs no pass of zeros. A vector made with a fill value is filled as ever.
template <class T>
struct DefaultInit : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = DefaultInit<U>;
    };
    DefaultInit() noexcept = default;
    template <class U>
    DefaultInit(const DefaultInit<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const DefaultInit<T>&, const DefaultInit<U>&) noexcept {
    return true;
}

template <class T>
using Pixels = std::vector<T, DefaultInit<T>>;
using Bytes = Pixels<uint8_t>;

// Marks a map or image made without clearing its pixels.
struct Uninit {};

}  // namespace velumo
