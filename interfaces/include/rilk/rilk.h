#ifndef RILK_RILK_H
#define RILK_RILK_H

/* The controller's diagnostics library: trace records, written only when their
 * level is enabled, and numbered service-diagnostic records, always written.
 *
 * A record is made in two calls: a `_msg` or `_event` function makes the
 * message and returns a handle to it, and the matching `_log` function writes
 * it with where it came from. A handle stays valid until it is logged, on any
 * thread. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RILK_API __attribute__((visibility("default")))

/* Opaque handle of a message made by rilk_trc_msg, rilk_sds_msg or
 * rilk_sds_event, consumed by the matching _log call. */
typedef uint32_t rilk_message;

/* Non-zero when trace records of `level` are wanted (level 1 is the least
 * detailed). */
RILK_API int trace_enabled(int level);

RILK_API rilk_message rilk_trc_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
RILK_API void rilk_trc_log(const char* file, int line, const char* function, const char* component,
                           rilk_message message);

RILK_API rilk_message rilk_sds_msg(int messageNumber, const char* text);
RILK_API rilk_message rilk_sds_event(int eventNumber, const char* text);
RILK_API void rilk_sds_log(const char* file, int line, const char* function, const char* component,
                           rilk_message message);

#ifdef __cplusplus
}
#endif

#endif
