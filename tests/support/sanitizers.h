#pragma once
// Whether this test program is built with a sanitizer (GCC's macros, clang's
// feature tests): some cases cannot run under one, or need other bounds.
#if defined(__SANITIZE_ADDRESS__)
#define GAT_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAT_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define GAT_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GAT_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace gat::testing {
#if defined(GAT_TEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(GAT_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
inline constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;
}  // namespace gat::testing
