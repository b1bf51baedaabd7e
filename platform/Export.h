#pragma once
// The runtime is one shared library per process; its API is the only thing it exports.
#if defined(_WIN32)
#define PLATFORM_API
#else
#define PLATFORM_API __attribute__((visibility("default")))
#endif
