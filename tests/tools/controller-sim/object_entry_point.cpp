// A library whose GetLumoModule is a variable, not a function: a loader
// that called it would jump into data.

extern "C" {
__attribute__((visibility("default"))) int GetLumoModule = 0;  // NOLINT: the point of the test
}
