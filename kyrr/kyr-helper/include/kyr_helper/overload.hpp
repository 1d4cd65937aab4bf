#pragma once
// A visitor made of lambdas, for std::visit over the error and record variants.

namespace kyr_helper {

template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

} // namespace kyr_helper
