#pragma once
// The three expansions of an export list (stable_api/export_list.hpp, diva_api/export_list.hpp):
// the declarations and the bodies of the ffi_ functions, and the extern "C" zelo_ functions that
// forward to them. A list names each operation as E<arity>(name, arg, Type, ...), with 0 to 9
// arguments; every argument travels as a (pointer, length) buffer.
//
// Before expanding a list, define KYR3_FFI_CLIENT as the handle type; for the C functions also
// KYR3_FFI_NS, the namespace of the bodies. A body runs the operation `name` of its namespace through
// the export frame in the span of that name, with the namespace's `kTarget`.

#include <cstddef>
#include <cstdint>
#include <string_view>

#define KYR3_FFI_ARG_(a) const std::uint8_t *a, std::size_t a##_len

#define KYR3_FFI_PARAMS0_()
#define KYR3_FFI_PARAMS1_(a, A) KYR3_FFI_ARG_(a),
#define KYR3_FFI_PARAMS2_(a, A, b, B) KYR3_FFI_ARG_(a), KYR3_FFI_ARG_(b),
#define KYR3_FFI_PARAMS3_(a, A, b, B, c, C) KYR3_FFI_ARG_(a), KYR3_FFI_ARG_(b), KYR3_FFI_ARG_(c),
#define KYR3_FFI_PARAMS4_(a, A, b, B, c, C, d, D) KYR3_FFI_PARAMS3_(a, A, b, B, c, C) KYR3_FFI_ARG_(d),
#define KYR3_FFI_PARAMS5_(a, A, b, B, c, C, d, D, e, E)                                              \
  KYR3_FFI_PARAMS4_(a, A, b, B, c, C, d, D) KYR3_FFI_ARG_(e),
#define KYR3_FFI_PARAMS6_(a, A, b, B, c, C, d, D, e, E, f, F)                                        \
  KYR3_FFI_PARAMS5_(a, A, b, B, c, C, d, D, e, E) KYR3_FFI_ARG_(f),
#define KYR3_FFI_PARAMS7_(a, A, b, B, c, C, d, D, e, E, f, F, g, G)                                  \
  KYR3_FFI_PARAMS6_(a, A, b, B, c, C, d, D, e, E, f, F) KYR3_FFI_ARG_(g),
#define KYR3_FFI_PARAMS8_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H)                            \
  KYR3_FFI_PARAMS7_(a, A, b, B, c, C, d, D, e, E, f, F, g, G) KYR3_FFI_ARG_(h),
#define KYR3_FFI_PARAMS9_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H, i, I)                      \
  KYR3_FFI_PARAMS8_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H) KYR3_FFI_ARG_(i),

// The decoded arguments, each with its leading comma.
#define KYR3_FFI_V_(a, A) , ::kyr3_api::frame::arg<A>(a, a##_len)
#define KYR3_FFI_VALUES0_()
#define KYR3_FFI_VALUES1_(a, A) KYR3_FFI_V_(a, A)
#define KYR3_FFI_VALUES2_(a, A, b, B) KYR3_FFI_V_(a, A) KYR3_FFI_V_(b, B)
#define KYR3_FFI_VALUES3_(a, A, b, B, c, C) KYR3_FFI_VALUES2_(a, A, b, B) KYR3_FFI_V_(c, C)
#define KYR3_FFI_VALUES4_(a, A, b, B, c, C, d, D) KYR3_FFI_VALUES3_(a, A, b, B, c, C) KYR3_FFI_V_(d, D)
#define KYR3_FFI_VALUES5_(a, A, b, B, c, C, d, D, e, E)                                              \
  KYR3_FFI_VALUES4_(a, A, b, B, c, C, d, D) KYR3_FFI_V_(e, E)
#define KYR3_FFI_VALUES6_(a, A, b, B, c, C, d, D, e, E, f, F)                                        \
  KYR3_FFI_VALUES5_(a, A, b, B, c, C, d, D, e, E) KYR3_FFI_V_(f, F)
#define KYR3_FFI_VALUES7_(a, A, b, B, c, C, d, D, e, E, f, F, g, G)                                  \
  KYR3_FFI_VALUES6_(a, A, b, B, c, C, d, D, e, E, f, F) KYR3_FFI_V_(g, G)
#define KYR3_FFI_VALUES8_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H)                            \
  KYR3_FFI_VALUES7_(a, A, b, B, c, C, d, D, e, E, f, F, g, G) KYR3_FFI_V_(h, H)
#define KYR3_FFI_VALUES9_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H, i, I)                      \
  KYR3_FFI_VALUES8_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H) KYR3_FFI_V_(i, I)

// The buffers passed on unchanged, each with its trailing comma.
#define KYR3_FFI_PASS0_()
#define KYR3_FFI_PASS1_(a, A) a, a##_len,
#define KYR3_FFI_PASS2_(a, A, b, B) a, a##_len, b, b##_len,
#define KYR3_FFI_PASS3_(a, A, b, B, c, C) KYR3_FFI_PASS2_(a, A, b, B) c, c##_len,
#define KYR3_FFI_PASS4_(a, A, b, B, c, C, d, D) KYR3_FFI_PASS3_(a, A, b, B, c, C) d, d##_len,
#define KYR3_FFI_PASS5_(a, A, b, B, c, C, d, D, e, E) KYR3_FFI_PASS4_(a, A, b, B, c, C, d, D) e, e##_len,
#define KYR3_FFI_PASS6_(a, A, b, B, c, C, d, D, e, E, f, F)                                          \
  KYR3_FFI_PASS5_(a, A, b, B, c, C, d, D, e, E) f, f##_len,
#define KYR3_FFI_PASS7_(a, A, b, B, c, C, d, D, e, E, f, F, g, G)                                    \
  KYR3_FFI_PASS6_(a, A, b, B, c, C, d, D, e, E, f, F) g, g##_len,
#define KYR3_FFI_PASS8_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H)                              \
  KYR3_FFI_PASS7_(a, A, b, B, c, C, d, D, e, E, f, F, g, G) h, h##_len,
#define KYR3_FFI_PASS9_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H, i, I)                        \
  KYR3_FFI_PASS8_(a, A, b, B, c, C, d, D, e, E, f, F, g, G, h, H) i, i##_len,

#define KYR3_FFI_SIG_(k, n, ...)                                                                     \
  std::size_t ffi_##n(KYR3_FFI_CLIENT* client, KYR3_FFI_PARAMS##k##_(__VA_ARGS__) std::uint8_t** out) noexcept
#define KYR3_FFI_BODY_IN_(target, k, n, ...)                                                         \
  KYR3_FFI_SIG_(k, n, __VA_ARGS__) {                                                               \
    return ::kyr3_api::frame::run_with(client, out, target, #n, &n KYR3_FFI_VALUES##k##_(__VA_ARGS__)); \
  }
#define KYR3_FFI_BODY_(k, n, ...) KYR3_FFI_BODY_IN_(kTarget, k, n, __VA_ARGS__)
// A body whose operation opens no span of the frame (it opens its own, or runs without one).
#define KYR3_FFI_UNSPANNED_BODY_(k, n, ...) KYR3_FFI_BODY_IN_(std::string_view{}, k, n, __VA_ARGS__)
#define KYR3_FFI_C_(k, n, ...)                                                                       \
  std::size_t zelo_##n(KYR3_FFI_CLIENT* client, KYR3_FFI_PARAMS##k##_(__VA_ARGS__) std::uint8_t** out) { \
    return KYR3_FFI_NS::ffi_##n(client, KYR3_FFI_PASS##k##_(__VA_ARGS__) out);                     \
  }

// Declarations of the bodies.
#define KYR3_FFI_DECL0(n) KYR3_FFI_SIG_(0, n);
#define KYR3_FFI_DECL1(n, ...) KYR3_FFI_SIG_(1, n, __VA_ARGS__);
#define KYR3_FFI_DECL2(n, ...) KYR3_FFI_SIG_(2, n, __VA_ARGS__);
#define KYR3_FFI_DECL3(n, ...) KYR3_FFI_SIG_(3, n, __VA_ARGS__);
#define KYR3_FFI_DECL4(n, ...) KYR3_FFI_SIG_(4, n, __VA_ARGS__);
#define KYR3_FFI_DECL5(n, ...) KYR3_FFI_SIG_(5, n, __VA_ARGS__);
#define KYR3_FFI_DECL6(n, ...) KYR3_FFI_SIG_(6, n, __VA_ARGS__);
#define KYR3_FFI_DECL7(n, ...) KYR3_FFI_SIG_(7, n, __VA_ARGS__);
#define KYR3_FFI_DECL8(n, ...) KYR3_FFI_SIG_(8, n, __VA_ARGS__);
#define KYR3_FFI_DECL9(n, ...) KYR3_FFI_SIG_(9, n, __VA_ARGS__);
// The bodies.
#define KYR3_FFI_DEF0(n) KYR3_FFI_BODY_(0, n)
#define KYR3_FFI_DEF1(n, ...) KYR3_FFI_BODY_(1, n, __VA_ARGS__)
#define KYR3_FFI_DEF2(n, ...) KYR3_FFI_BODY_(2, n, __VA_ARGS__)
#define KYR3_FFI_DEF3(n, ...) KYR3_FFI_BODY_(3, n, __VA_ARGS__)
#define KYR3_FFI_DEF4(n, ...) KYR3_FFI_BODY_(4, n, __VA_ARGS__)
#define KYR3_FFI_DEF5(n, ...) KYR3_FFI_BODY_(5, n, __VA_ARGS__)
#define KYR3_FFI_DEF6(n, ...) KYR3_FFI_BODY_(6, n, __VA_ARGS__)
#define KYR3_FFI_DEF7(n, ...) KYR3_FFI_BODY_(7, n, __VA_ARGS__)
#define KYR3_FFI_DEF8(n, ...) KYR3_FFI_BODY_(8, n, __VA_ARGS__)
#define KYR3_FFI_DEF9(n, ...) KYR3_FFI_BODY_(9, n, __VA_ARGS__)
// The bodies that run without a span of the frame.
#define KYR3_FFI_DEF0_UNSPANNED(n) KYR3_FFI_UNSPANNED_BODY_(0, n)
#define KYR3_FFI_DEF1_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(1, n, __VA_ARGS__)
#define KYR3_FFI_DEF2_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(2, n, __VA_ARGS__)
#define KYR3_FFI_DEF3_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(3, n, __VA_ARGS__)
#define KYR3_FFI_DEF4_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(4, n, __VA_ARGS__)
#define KYR3_FFI_DEF5_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(5, n, __VA_ARGS__)
#define KYR3_FFI_DEF6_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(6, n, __VA_ARGS__)
#define KYR3_FFI_DEF7_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(7, n, __VA_ARGS__)
#define KYR3_FFI_DEF8_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(8, n, __VA_ARGS__)
#define KYR3_FFI_DEF9_UNSPANNED(n, ...) KYR3_FFI_UNSPANNED_BODY_(9, n, __VA_ARGS__)
// A body whose operation opens its span itself: the frame opens none.
#define KYR3_FFI_DEF1_SELF_TRACED(n, ...) KYR3_FFI_DEF1_UNSPANNED(n, __VA_ARGS__)
// The extern "C" functions.
#define KYR3_FFI_C0(n) KYR3_FFI_C_(0, n)
#define KYR3_FFI_C1(n, ...) KYR3_FFI_C_(1, n, __VA_ARGS__)
#define KYR3_FFI_C2(n, ...) KYR3_FFI_C_(2, n, __VA_ARGS__)
#define KYR3_FFI_C3(n, ...) KYR3_FFI_C_(3, n, __VA_ARGS__)
#define KYR3_FFI_C4(n, ...) KYR3_FFI_C_(4, n, __VA_ARGS__)
#define KYR3_FFI_C5(n, ...) KYR3_FFI_C_(5, n, __VA_ARGS__)
#define KYR3_FFI_C6(n, ...) KYR3_FFI_C_(6, n, __VA_ARGS__)
#define KYR3_FFI_C7(n, ...) KYR3_FFI_C_(7, n, __VA_ARGS__)
#define KYR3_FFI_C8(n, ...) KYR3_FFI_C_(8, n, __VA_ARGS__)
#define KYR3_FFI_C9(n, ...) KYR3_FFI_C_(9, n, __VA_ARGS__)
