// Buffers that are filled before they are read, so they are not cleared first.
#pragma once

#include <cstddef>
#include <memory>

namespace zota {

// What std::make_unique_for_overwrite gives, for the libraries that lack it.
template <class T>
std::unique_ptr<T[]> uninitialised_array(std::size_t count) {
    return std::unique_ptr<T[]>(new T[count]);
}

}  // namespace zota
