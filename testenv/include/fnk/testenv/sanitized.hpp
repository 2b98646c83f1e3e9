#pragma once
// FNK_SANITIZED is defined in a build with AddressSanitizer or ThreadSanitizer,
// where an address-space limit (RLIMIT_AS) cannot be used.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FNK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FNK_SANITIZED 1
#endif
#endif
