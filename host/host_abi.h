/* host_abi.h: the binary interface between a signal plug-in and the host that
 * loads it (Linux, x86-64, LP64). This is the only host header a plug-in
 * includes. Every width is exact; no `long` appears, since the two sides may be
 * built by different compilers. */
#ifndef HOST_ABI_H
#define HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Object header, owned by the host. A plug-in reads only `inlet`: the inlet
 * (0 = leftmost) of the number or message being handled, written by the host
 * before each call into a number, integer or bang handler. */
typedef struct t_header {
    unsigned char host_private0[16];
    int32_t inlet;
    unsigned char host_private1[12];
} t_header;

/* Signal record; host fields may follow these three. */
typedef struct t_signal {
    int32_t n;   /* vector length */
    float *vec;  /* samples */
    float sr;    /* sample rate in Hz */
} t_signal;

/* Type codes of argument lists, each list ending with HOST_A_END. */
enum {
    HOST_A_END = 0,
    HOST_A_DEFLONG = 6, /* optional numeric creation argument */
    HOST_A_GIMME = 8,   /* message with free arguments */
    HOST_A_CANT = 9     /* method that only the host calls */
};

/* Entry points a plug-in hands to the host. */
typedef void *(*host_ctor_fn)(double creation_argument);
typedef void (*host_dtor_fn)(void *obj);
typedef void (*host_method_fn)(void);
typedef void (*host_float_fn)(void *obj, double value);
typedef void (*host_int_fn)(void *obj, int32_t value);
typedef void (*host_bang_fn)(void *obj);
typedef void (*host_dsp_fn)(void *obj, t_signal **records, int16_t *connected);
typedef void (*host_assist_fn)(void *obj, void *box, int32_t kind, int32_t number, char *buffer);
typedef void (*host_gimme_fn)(void *obj, const char *message, int16_t argc, const void *argv);
typedef intptr_t *(*host_perform_fn)(intptr_t *w);

/* Functions the host provides. */
void setup(void **class_var, void *(*ctor)(double), void (*dtor)(void *), int32_t record_size,
           void *menu, int32_t arg_type, ...);
void addmess(void (*handler)(void), const char *name, int32_t type, ...);
void addfloat(void (*handler)(void *obj, double value));
void addint(void (*handler)(void *obj, int32_t value));
void addbang(void (*handler)(void *obj));
void z_add_signalmethod(void);
void *newobject(void *cls);
void z_dsp_setup(void *obj, int32_t n_inlets);
void *outlet_new(void *obj, const char *type);
float sys_getsr(void);
void post(const char *fmt, ...);
void assist_string(int32_t resource, int32_t kind, int32_t number, int32_t first_inlet_text,
                   int32_t first_outlet_text, char *buffer);
void dsp_add(intptr_t *(*perform)(intptr_t *w), int32_t n, ...);
void z_dsp_free(void *obj);
void *t_getbytes(size_t size);
void t_freebytes(void *block, size_t size);

/* Optional extension (docs/host-options.md). A host may define host_option;
 * a plug-in must run in a host that does not, so the symbol is weak: where no
 * loaded code defines it, its address is null, and a plug-in takes every
 * option as 0. A constructor may ask it about the record that newobject has
 * just given; the answer is the option's value for that object, 0 for an
 * option the host does not know. Names in use: "rate_independent" (non-zero:
 * the object's model is to act per second at every rate as at 44100 Hz). */
#if defined(__GNUC__) || defined(__clang__)
__attribute__((weak))
#endif
int32_t host_option(void *obj, const char *name);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* A plug-in's question: 0 where the host has no host_option. */
inline int32_t host_option_of(void *obj, const char *name) { return host_option ? host_option(obj, name) : 0; }
#endif

#ifdef __cplusplus
static_assert(sizeof(t_header) == 32, "the object header is 32 bytes");
static_assert(offsetof(t_header, inlet) == 16, "the inlet number sits at bytes 16 to 19");
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(t_signal, vec) == 8 && offsetof(t_signal, sr) == 16, "signal record layout");
#else /* 32-bit pointers (WebAssembly): the same fields, naturally aligned */
static_assert(offsetof(t_signal, vec) == 4 && offsetof(t_signal, sr) == 8, "signal record layout");
#endif
#endif

#endif
