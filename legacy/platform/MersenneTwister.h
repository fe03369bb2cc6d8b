#pragma once

// The process-wide MT19937 random generator of the older image library, with the
// C interface of the reference code "mt19937ar". The state has no lock: callers
// on different threads must not draw or seed at the same time.

extern "C" {

// Seeds the state from one 32-bit value.
void init_genrand(unsigned long s);
// Seeds the state from `length` 32-bit values. A null key or a length below 1
// seeds as a key of one zero word would, without reading the key.
void init_by_array(unsigned long key[], int length);
// The next 32-bit number (seeded with 5489 when never seeded).
unsigned long genrand_int32();
// The next number shifted right by one bit: 0 to 0x7FFFFFFF.
long genrand_int31();
// [0, 1]
double genrand_real1();
// [0, 1)
double genrand_real2();
// (0, 1)
double genrand_real3();
// [0, 1) with 53-bit resolution.
double genrand_res53();

}  // extern "C"
