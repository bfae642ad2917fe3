#ifndef HOSTED_SANITIZERS_H
#define HOSTED_SANITIZERS_H
/* Which sanitizer the stand-in is built with, for GCC and Clang alike:
   HOSTED_UNDER_TSAN under ThreadSanitizer, HOSTED_UNDER_ASAN under
   AddressSanitizer. */

#if defined(__SANITIZE_THREAD__)
#define HOSTED_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOSTED_UNDER_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HOSTED_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTED_UNDER_ASAN 1
#endif
#endif

#endif
