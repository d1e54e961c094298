// Storage on 64-byte boundaries (a cache line): vector loads and stores at
// offsets that are multiples of their width then never straddle two lines,
// which costs a load or a store twice. operator new gives only 16 bytes.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace halvo::simd {

template <class T>
struct LineAllocator {
    using value_type = T;
    static constexpr std::size_t kAlign = 64;

    LineAllocator() noexcept = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlign}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kAlign}); }

    template <class U>
    bool operator==(const LineAllocator<U>&) const noexcept { return true; }
};

// A std::vector whose data() is 64-byte aligned.
template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

}  // namespace halvo::simd
