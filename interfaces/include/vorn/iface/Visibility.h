#pragma once

// Every platform interface and exception is marked with default visibility so
// that its vtable and typeinfo, emitted once in its platform library (each type
// has a key function there), are shared by every library that uses it: a
// server in one library raises an exception that a plug-in built with hidden
// visibility catches by type.
#define VORN_PLATFORM_API __attribute__((visibility("default")))
