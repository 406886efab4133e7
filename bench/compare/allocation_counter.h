/* Counts the bytes that the whole process holds on the heap, C and C++ alike: malloc and
   its family are replaced in tolvane-compare (operator new reaches them too) and forward
   to glibc's own allocator. Counting is switched on only for the untimed measuring run,
   so the timed runs pay one flag test per allocation and nothing else. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tolvane_compare_set_counting(int on);
/* Usable bytes of the blocks allocated while counting and not yet freed. */
int64_t tolvane_compare_held_bytes(void);
/* The largest value tolvane_compare_held_bytes had since the last reset. */
int64_t tolvane_compare_peak_bytes(void);
void tolvane_compare_reset_peak(void);

#ifdef __cplusplus
}
#endif
