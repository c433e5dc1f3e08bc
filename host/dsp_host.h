/* dsp_host.h: the host functions that the DSP libraries call, and no others:
 * signal memory (t_getbytes, t_freebytes) and the console (post). Declared
 * exactly as host_abi.h declares them; whoever links a DSP library supplies
 * the three, be it a host or a test double. */
#ifndef DSP_HOST_H
#define DSP_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *t_getbytes(size_t size);
void t_freebytes(void *block, size_t size);
void post(const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
