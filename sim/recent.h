// The latest entries of a record that must not grow without bound (hours of continuous reading).
// A ring: a new entry overwrites the oldest in place, so a string entry keeps its storage and a
// bus call costs no allocation once the ring has gone round.
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

template <typename T> class Recent {
  public:
    Recent() = default;
    explicit Recent(std::size_t capacity) : capacity_(capacity) {}

    std::size_t size() const { return slots_.size() < capacity_ ? slots_.size() : capacity_; }
    bool empty() const { return size() == 0; }
    // 0 is the oldest entry kept.
    const T& operator[](std::size_t i) const { return slots_[(first_ + i) % slots_.size()]; }
    const T& back() const { return (*this)[size() - 1]; }

    // The slot for a new entry, to be filled by the caller (it may hold an old entry's value).
    T& next() {
        if (slots_.size() < capacity_)
            return slots_.emplace_back();
        T& slot = slots_[first_];
        first_ = (first_ + 1) % capacity_;
        return slot;
    }
    void push(const T& value) { next() = value; }
    void clear() {
        slots_.clear();
        first_ = 0;
    }

  private:
    std::size_t capacity_ = 20000;
    std::vector<T> slots_;
    std::size_t first_ = 0;
};

} // namespace sim
