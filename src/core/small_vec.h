// A growable array of plain values (trivially destructible, copied by
// assignment) that lives in place while it holds at most N of them, so the
// stacks of walks over the small terms and formulas of everyday input
// allocate nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv {

template <typename T, size_t N> class SmallVec {
    static_assert(std::is_trivially_destructible_v<T>);

public:
    SmallVec() noexcept = default;
    SmallVec(const SmallVec &) = delete;
    SmallVec &operator=(const SmallVec &) = delete;

    void push_back(const T &v) {
        if (n_ == cap_)
            grow();
        data_[n_++] = v;
    }
    T pop_back() noexcept { return data_[--n_]; }
    T &back() noexcept { return data_[n_ - 1]; }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T &operator[](size_t i) const noexcept { return data_[i]; }
    size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    void clear() noexcept { n_ = 0; }
    T *begin() noexcept { return data_; }
    T *end() noexcept { return data_ + n_; }
    const T *begin() const noexcept { return data_; }
    const T *end() const noexcept { return data_ + n_; }

private:
    void grow() {
        std::vector<T> more(cap_ * 2);
        std::copy(data_, data_ + n_, more.begin());
        heap_ = std::move(more);
        data_ = heap_.data();
        cap_ = heap_.size();
    }
    T buf_[N];
    std::vector<T> heap_;
    T *data_ = buf_;
    size_t n_ = 0, cap_ = N;
};

}  // namespace orv
