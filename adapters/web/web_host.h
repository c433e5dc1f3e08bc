/* web_host.h: the C API of a plug-in compiled to standalone WebAssembly with
 * the web host. One module holds one plug-in class and any number of its
 * objects; JavaScript calls these exports and reads the module's memory.
 * Every object runs in quanta of web_quantum frames. */
#ifndef WEB_HOST_H
#define WEB_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a function as an export of the module, under its own name. */
#define WEB_API(name) __attribute__((export_name(#name)))

enum { web_quantum = 128 }; /* an AudioWorklet's render quantum */

typedef struct WebObject WebObject;

/* The class name, as the module was built ("plinq~"). */
WEB_API(web_class_name) const char *web_class_name(void);

/* A new object at a sample rate (sys_getsr answers it during creation), or
 * null when the plug-in gives none or the rate is not a positive finite number. */
WEB_API(web_object_new) WebObject *web_object_new(float sample_rate);
WEB_API(web_object_free) void web_object_free(WebObject *obj);
/* The form of the objects created from now on: 1 (the default) the
 * rate-independent one, which sounds at every rate as at 44100 Hz; 0 the
 * per-sample arithmetic of the Max-style plug-in at every rate. */
WEB_API(web_rate_independent) void web_rate_independent(int32_t on);
/* Each object draws its random numbers from a stream of its own, which
 * starts as the model leaves it (plinq~ seeds it with 0 at creation, zurodor~
 * never seeds). This sets the object's stream to SEED, as the model's own
 * seeding does. */
WEB_API(web_object_seed) void web_object_seed(WebObject *obj, uint32_t seed);
WEB_API(web_inlets) int32_t web_inlets(const WebObject *obj);
WEB_API(web_outlets) int32_t web_outlets(const WebObject *obj);

/* Deliveries to an inlet; each returns 1 when the class had a handler, else
 * posts a host line and returns 0. An inlet out of range is refused (0). */
WEB_API(web_float) int32_t web_float(WebObject *obj, int32_t inlet, double value);
WEB_API(web_int) int32_t web_int(WebObject *obj, int32_t inlet, int32_t value);
WEB_API(web_bang) int32_t web_bang(WebObject *obj, int32_t inlet);
/* A named message with `argc` number arguments. */
WEB_API(web_message) int32_t web_message(WebObject *obj, int32_t inlet, const char *name, int32_t argc, const double *args);

/* A constant signal into an inlet, and its removal; "dsp" is called again
 * before the next quantum. A non-finite value is refused (0). */
WEB_API(web_connect) int32_t web_connect(WebObject *obj, int32_t inlet, float value);
WEB_API(web_disconnect) int32_t web_disconnect(WebObject *obj, int32_t inlet);

/* One quantum: "dsp" first when the connections changed, then the perform
 * routines. The outlets' samples stay readable until the next call. */
WEB_API(web_process) void web_process(WebObject *obj);
WEB_API(web_outlet) float *web_outlet(WebObject *obj, int32_t outlet);

/* Console lines posted since the last take, each "[source] text\n"; the
 * text stays valid until the next call that posts. */
WEB_API(web_console_take) const char *web_console_take(void);

/* Memory for JavaScript to pass texts and numbers in. */
WEB_API(web_alloc) void *web_alloc(uint32_t size);
WEB_API(web_free) void web_free(void *block);

#ifdef __cplusplus
}
#endif

#endif
