// A first-in first-out queue that takes no memory until its first element.
// The model has a score of queues (every bus, port lane, ECU and the line)
// and most stay empty for a device's whole life; a std::deque allocates on
// construction, which made building a device cost more than most exchanges
// with it. Elements live in one vector from `head_` on; the consumed front is
// dropped when it is half the vector, so each element moves at most once more.
#pragma once

#include <stddef.h>

#include <utility>
#include <vector>

namespace sim {

template <class T>
class Fifo {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    T& front() { return items_[head_]; }
    const T& front() const { return items_[head_]; }
    T& operator[](size_t i) { return items_[head_ + i]; }
    const T& operator[](size_t i) const { return items_[head_ + i]; }
    const_iterator begin() const { return items_.begin() + (ptrdiff_t)head_; }
    const_iterator end() const { return items_.end(); }

    void push_back(const T& item) { items_.push_back(item); }
    void push_back(T&& item) { items_.push_back(std::move(item)); }

    void pop_front()
    {
        ++head_;
        if (head_ == items_.size()) {
            clear();
        } else if (head_ >= kCompactAfter && 2 * head_ >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + (ptrdiff_t)head_);
            head_ = 0;
        }
    }

    void pop_back()
    {
        items_.pop_back();
        if (head_ == items_.size())
            clear();
    }

    // Removes the i-th element from the front; the order of the rest stays.
    void erase_at(size_t i) { items_.erase(items_.begin() + (ptrdiff_t)(head_ + i)); }

    void clear()
    {
        items_.clear();
        head_ = 0;
    }

private:
    static constexpr size_t kCompactAfter = 32;
    std::vector<T> items_;
    size_t head_ = 0;
};

}  // namespace sim
