#pragma once
// The platform headers the backend uses, in one place. They define `interface` as a macro, which the
// runtime's headers use as an ordinary name, so it is removed again here; the platform declarations
// have been read by then.
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>
#undef interface
