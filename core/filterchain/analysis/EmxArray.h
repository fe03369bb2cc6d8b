#pragma once

// Dynamic numeric arrays of the generated numerical code: one record per element type with
// the element storage, the size of every dimension, the number of elements allocated and
// whether the record owns its elements. The runtime below creates, grows, wraps and frees
// them; it knows nothing of the element order (the generated routines use column-major).
//
// Ownership: a record and its sizes belong to whoever holds the record pointer and are
// released with emxFree_<T> or emxDestroyArray_<T>. Elements are released with the record only
// when ownsElements is true; wrapped caller memory must outlive the record and is never freed
// or written by the runtime. Records made here are released only here.
//
// Errors: a negative dimension count or size throws std::invalid_argument; an element count
// above 2,147,483,647 (computed in 64 bits) or a failed allocation throws std::bad_alloc. In
// both cases the record passed in is left as it was. Nothing is ever written through a failed
// allocation.
//
// Threads: no global state; distinct records may be used on different threads.

#include <cstdint>

extern "C" {

typedef float real32_T;
typedef double real_T;
typedef std::int8_t int8_T;
typedef std::int32_t int32_T;
typedef std::uint32_t uint32_T;
typedef bool boolean_T;

// Complex elements, real part first.
typedef struct {
    real32_T re;
    real32_T im;
} creal32_T;

typedef struct {
    real_T re;
    real_T im;
} creal_T;

// Every record of the family has this layout; the untyped growth takes it.
struct emxArray__common {
    void* elements;
    int* sizes;
    int capacity;
    int dimensionCount;
    boolean_T ownsElements;
};

#define CALVORA_EMX_RECORD(Suffix, Element) \
    struct emxArray_##Suffix {              \
        Element* elements;                  \
        int* sizes;                         \
        int capacity;                       \
        int dimensionCount;                 \
        boolean_T ownsElements;             \
    };

CALVORA_EMX_RECORD(real32_T, real32_T)
CALVORA_EMX_RECORD(real_T, real_T)
CALVORA_EMX_RECORD(int8_T, int8_T)
CALVORA_EMX_RECORD(int32_T, int32_T)
CALVORA_EMX_RECORD(uint32_T, uint32_T)
CALVORA_EMX_RECORD(boolean_T, boolean_T)
CALVORA_EMX_RECORD(creal32_T, creal32_T)
CALVORA_EMX_RECORD(creal_T, creal_T)

#undef CALVORA_EMX_RECORD

// Growth: the caller sets the new sizes first and passes the number of elements that were
// valid before; only those are copied when the storage moves. Storage that is large enough is
// kept (a wrapper stays a wrapper); otherwise the capacity becomes at least 16 and doubles
// until it holds the product of the sizes (capped at 2,147,483,647), the new storage is zero
// filled, and the record owns it. A record without dimensions holds one element.
void emxEnsureCapacity(emxArray__common* array, int oldNumel, unsigned int elementSize);

void emxEnsureCapacity_real32_T(emxArray_real32_T* array, int oldNumel);
void emxEnsureCapacity_real32_T1(emxArray_real32_T* array, int oldNumel);
void emxEnsureCapacity_real32_T2(emxArray_real32_T* array, int oldNumel);
void emxEnsureCapacity_real32_T3(emxArray_real32_T* array, int oldNumel);
void emxEnsureCapacity_real_T(emxArray_real_T* array, int oldNumel);
void emxEnsureCapacity_real_T1(emxArray_real_T* array, int oldNumel);
void emxEnsureCapacity_real_T2(emxArray_real_T* array, int oldNumel);
void emxEnsureCapacity_boolean_T(emxArray_boolean_T* array, int oldNumel);
void emxEnsureCapacity_boolean_T1(emxArray_boolean_T* array, int oldNumel);
void emxEnsureCapacity_boolean_T2(emxArray_boolean_T* array, int oldNumel);
void emxEnsureCapacity_int32_T(emxArray_int32_T* array, int oldNumel);
void emxEnsureCapacity_int32_T1(emxArray_int32_T* array, int oldNumel);
void emxEnsureCapacity_int32_T2(emxArray_int32_T* array, int oldNumel);
void emxEnsureCapacity_int8_T(emxArray_int8_T* array, int oldNumel);
void emxEnsureCapacity_int8_T1(emxArray_int8_T* array, int oldNumel);
void emxEnsureCapacity_uint32_T(emxArray_uint32_T* array, int oldNumel);
void emxEnsureCapacity_creal32_T(emxArray_creal32_T* array, int oldNumel);
void emxEnsureCapacity_creal32_T1(emxArray_creal32_T* array, int oldNumel);
void emxEnsureCapacity_creal_T(emxArray_creal_T* array, int oldNumel);

// A new record in *out: no elements, every size 0, capacity 0, owning.
void emxInit_real32_T(emxArray_real32_T** out, int dimensionCount);
void emxInit_real32_T1(emxArray_real32_T** out, int dimensionCount);
void emxInit_real32_T2(emxArray_real32_T** out, int dimensionCount);
void emxInit_real32_T3(emxArray_real32_T** out, int dimensionCount);
void emxInit_real_T(emxArray_real_T** out, int dimensionCount);
void emxInit_real_T1(emxArray_real_T** out, int dimensionCount);
void emxInit_real_T2(emxArray_real_T** out, int dimensionCount);
void emxInit_boolean_T(emxArray_boolean_T** out, int dimensionCount);
void emxInit_boolean_T1(emxArray_boolean_T** out, int dimensionCount);
void emxInit_boolean_T2(emxArray_boolean_T** out, int dimensionCount);
void emxInit_int32_T(emxArray_int32_T** out, int dimensionCount);
void emxInit_int32_T1(emxArray_int32_T** out, int dimensionCount);
void emxInit_int32_T2(emxArray_int32_T** out, int dimensionCount);
void emxInit_int8_T(emxArray_int8_T** out, int dimensionCount);
void emxInit_int8_T1(emxArray_int8_T** out, int dimensionCount);
void emxInit_uint32_T(emxArray_uint32_T** out, int dimensionCount);
void emxInit_creal32_T(emxArray_creal32_T** out, int dimensionCount);
void emxInit_creal32_T1(emxArray_creal32_T** out, int dimensionCount);
void emxInit_creal_T(emxArray_creal_T** out, int dimensionCount);

// The same as emxInit_<T>, the form filters call.
void emxInitArray_real32_T(emxArray_real32_T** out, int dimensionCount);
void emxInitArray_real_T(emxArray_real_T** out, int dimensionCount);
void emxInitArray_boolean_T(emxArray_boolean_T** out, int dimensionCount);

// Releases the record in *array (nothing for null) and sets *array to null.
void emxFree_real32_T(emxArray_real32_T** array);
void emxFree_real_T(emxArray_real_T** array);
void emxFree_boolean_T(emxArray_boolean_T** array);
void emxFree_int32_T(emxArray_int32_T** array);
void emxFree_int8_T(emxArray_int8_T** array);
void emxFree_uint32_T(emxArray_uint32_T** array);
void emxFree_creal32_T(emxArray_creal32_T** array);
void emxFree_creal_T(emxArray_creal_T** array);

// The same release for a record passed by value (nothing for null).
void emxDestroyArray_real32_T(emxArray_real32_T* array);
void emxDestroyArray_real_T(emxArray_real_T* array);
void emxDestroyArray_boolean_T(emxArray_boolean_T* array);

// A new record with the given sizes and owned, zero-filled storage of exactly their product.
emxArray_real32_T* emxCreateND_real32_T(int dimensionCount, const int* sizes);
emxArray_real_T* emxCreateND_real_T(int dimensionCount, const int* sizes);
emxArray_boolean_T* emxCreateND_boolean_T(int dimensionCount, const int* sizes);

// A new record over the caller's memory (not copied, not owned); capacity = the product.
emxArray_real32_T* emxCreateWrapperND_real32_T(real32_T* data, int dimensionCount, const int* sizes);
emxArray_boolean_T* emxCreateWrapperND_boolean_T(boolean_T* data, int dimensionCount, const int* sizes);

// Two-dimensional forms with the sizes {rows, cols}.
emxArray_real32_T* emxCreate_real32_T(int rows, int cols);
emxArray_boolean_T* emxCreate_boolean_T(int rows, int cols);
emxArray_real32_T* emxCreateWrapper_real32_T(real32_T* data, int rows, int cols);
emxArray_boolean_T* emxCreateWrapper_boolean_T(boolean_T* data, int rows, int cols);

}  // extern "C"
