#pragma once
// A list of instance references as the IFC records hold them. Most lists name one or two
// instances (a face's bound, a representation's item, a relationship's object): those are kept in
// the record itself, so that a file of millions of instances makes no allocation for each of them;
// longer lists are kept on the heap.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace kyr_parsers::ifc {

class Ids {
public:
  using value_type = std::int64_t;
  using size_type = std::size_t;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reference = value_type&;
  using const_reference = const value_type&;

  Ids() = default;
  Ids(std::initializer_list<value_type> ids) { append(ids.begin(), ids.end()); }
  Ids(const std::vector<value_type>& ids) { append(ids.data(), ids.data() + ids.size()); } // NOLINT: a list converts
  Ids(const Ids& o) { append(o.begin(), o.end()); }
  Ids(Ids&& o) noexcept { take(o); }
  Ids& operator=(const Ids& o) {
    if (this != &o) {
      clear();
      append(o.begin(), o.end());
    }
    return *this;
  }
  Ids& operator=(Ids&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~Ids() { release(); }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  value_type* data() { return heap() ? heap_ : inline_; }
  const value_type* data() const { return heap() ? heap_ : inline_; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  value_type& operator[](size_type i) { return data()[i]; }
  const value_type& operator[](size_type i) const { return data()[i]; }
  const value_type& front() const { return data()[0]; }
  const value_type& back() const { return data()[size_ - 1]; }

  void clear() { size_ = 0; }
  void reserve(size_type n) {
    if (n > capacity_) grow(n);
  }
  void push_back(value_type id) {
    if (size_ == capacity_) grow(std::max<size_type>(2 * capacity_, 4));
    data()[size_++] = id;
  }
  /// Appends [first, last) at the end (the only place this list inserts).
  template <typename It>
  void insert(const_iterator at, It first, It last) {
    (void)at;
    append(first, last);
  }

  friend bool operator==(const Ids& a, const Ids& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

private:
  static constexpr std::uint32_t kInline = 2;
  bool heap() const { return capacity_ > kInline; }
  template <typename It>
  void append(It first, It last) {
    const auto n = static_cast<size_type>(std::distance(first, last));
    reserve(size_ + n);
    std::copy(first, last, data() + size_);
    size_ += static_cast<std::uint32_t>(n);
  }
  void grow(size_type n) {
    if (n > UINT32_MAX) throw std::bad_alloc();
    auto* p = new value_type[n];
    std::copy(begin(), end(), p);
    release();
    heap_ = p;
    capacity_ = static_cast<std::uint32_t>(n);
  }
  void release() {
    if (heap()) delete[] heap_;
    capacity_ = kInline;
  }
  void take(Ids& o) {
    size_ = o.size_;
    capacity_ = o.capacity_;
    if (o.heap()) heap_ = o.heap_;
    else std::copy(o.inline_, o.inline_ + o.size_, inline_);
    o.size_ = 0;
    o.capacity_ = kInline;
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInline;
  union {
    value_type inline_[kInline];
    value_type* heap_;
  };
};
static_assert(sizeof(Ids) == 24);

} // namespace kyr_parsers::ifc
