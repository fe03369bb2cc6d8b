/*
 * Creates, grows and frees dynamic array records for several element types through exported C
 * functions. The typed entry points are thin shells over a few templates, so a rule changed in a
 * template changes for every type that uses it. A record owns its sizes, while ownsElements tells
 * whether it also owns its elements or merely refers to the caller's data. Growth works from the
 * sizes already stored in the record, so a caller sets those first and then asks for capacity.
 * Failures are reported as C++ exceptions.
 */
#include "core/filterchain/analysis/EmxArray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace {

// Capacities are stored as int, so no array may hold more elements than an int can count.
constexpr std::int64_t kEmxLargestElementCount = std::numeric_limits<int>::max();

// The element count of sizes[0 … dimensionCount − 1] in 64 bits: 1 without dimensions;
// std::invalid_argument for a negative size, std::bad_alloc above the largest count.
std::int64_t emxElementCount(int dimensionCount, const int* sizes) {
    // A 0 in any dimension empties the array, wherever it stands among the sizes.
    bool empty = false;
    // All sizes are checked before anything is multiplied, so 65536 × 65536 × 0 counts as empty
    // instead of failing as too large.
    for (int i = 0; i < dimensionCount; ++i) {
        if (sizes[i] < 0) throw std::invalid_argument("Dynamic array sizes must not be negative");
        if (sizes[i] == 0) empty = true;
    }
    if (empty) return 0;
    std::int64_t product = 1;
    for (int i = 0; i < dimensionCount; ++i) {
        // The product is at most 2^31 − 1 before each step and so is the factor, so the 64-bit
        // result stays below 2^62 and the test after it is reliable.
        product *= sizes[i];
        if (product > kEmxLargestElementCount) throw std::bad_alloc();
    }
    return product;
}

void checkEmxDimensionCount(int dimensionCount) {
    if (dimensionCount < 0) throw std::invalid_argument("A dynamic array's dimension count must not be negative");
}

// Zero-filled storage for count elements; null for none.
void* emxAllocateElements(std::int64_t count, std::size_t elementSize) {
    if (count <= 0) return nullptr;
    void* storage = std::calloc(static_cast<std::size_t>(count), elementSize);
    if (storage == nullptr) throw std::bad_alloc();
    return storage;
}

// The record and its sizes (all 0), with no elements; owning.
template <typename Record>
Record* emxAllocateRecord(int dimensionCount) {
    checkEmxDimensionCount(dimensionCount);
    auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (record == nullptr) throw std::bad_alloc();
    // At least one int, so that a record without dimensions also has its (unused) sizes.
    record->sizes = static_cast<int*>(std::calloc(dimensionCount > 0 ? dimensionCount : 1, sizeof(int)));
    // The record is already allocated here and has no other owner, so it must be freed before
    // throwing.
    if (record->sizes == nullptr) {
        std::free(record);
        throw std::bad_alloc();
    }
    record->elements = nullptr;
    record->capacity = 0;
    record->dimensionCount = dimensionCount;
    // Owning is the starting state even without elements; emxCreateRecord clears it when it wraps
    // the caller's data.
    record->ownsElements = true;
    return record;
}

// Wrapped elements are left to the caller, while the sizes are freed in either case, because the
// record made its own copy. Null is accepted.
template <typename Record>
void emxRelease(Record* record) noexcept {
    if (record == nullptr) return;
    if (record->elements != nullptr && record->ownsElements) std::free(record->elements);
    std::free(record->sizes);
    std::free(record);
}

// The pointer is stored only after the allocation has succeeded, so a throw leaves the caller's
// variable unchanged. A record it pointed to before is not freed.
template <typename Record>
void emxInitRecord(Record** out, int dimensionCount) {
    *out = emxAllocateRecord<Record>(dimensionCount);
}

// Clearing the caller's pointer makes a second call do nothing. The argument itself must not be
// null.
template <typename Record>
void emxFreeRecord(Record** array) noexcept {
    if (*array == nullptr) return;
    emxRelease(*array);
    *array = nullptr;
}

// The growth, for any record of the family; every check comes before the record changes.
template <typename Record>
void emxGrow(Record* array, int oldNumel, std::size_t elementSize) {
    // A record without dimensions holds one element, and its sizes are not read.
    const std::int64_t needed =
        array->dimensionCount < 1 ? 1 : emxElementCount(array->dimensionCount, array->sizes);
    // Capacity never shrinks, and an array that already fits keeps its storage, so pointers to its
    // elements stay valid.
    if (needed <= array->capacity) return;

    // Capacity starts from at least 16 and doubles: a need of 100 on an empty array goes 16, 32,
    // 64, 128.
    std::int64_t newCapacity = array->capacity > 16 ? array->capacity : 16;
    while (newCapacity < needed) {
        // Above 2^30 − 1 doubling would pass the int limit, so the capacity becomes that limit
        // instead. The count needed is never larger, so the loop ends.
        newCapacity = newCapacity > 1073741823 ? kEmxLargestElementCount : newCapacity * 2;
    }
    // The new storage is obtained before the old is released; if this throws, the record is still
    // intact.
    void* storage = emxAllocateElements(newCapacity, elementSize);
    if (array->elements != nullptr) {
        // Never more than the old storage holds, whatever the caller claims.
        std::int64_t copied = oldNumel > 0 ? oldNumel : 0;
        if (copied > array->capacity) copied = array->capacity;
        // The storage came zeroed, so elements after the copied ones read as 0. With a capacity of
        // 16 and an oldNumel of 100, 16 elements are copied.
        std::memcpy(storage, array->elements, static_cast<std::size_t>(copied) * elementSize);
        // A wrapped buffer is left alone, but the record stops using it here: later writes through
        // the record no longer reach the caller's data.
        if (array->ownsElements) std::free(array->elements);
    }
    using Element = std::remove_pointer_t<decltype(array->elements)>;
    array->elements = static_cast<Element*>(storage);
    array->capacity = static_cast<int>(newCapacity);
    // Needed after growing a wrapper, whose new storage would otherwise never be freed.
    array->ownsElements = true;
}

// A record of the given sizes over the caller's data (wrap) or over owned zeroed storage.
template <typename Record, typename Element>
Record* emxCreateRecord(int dimensionCount, const int* sizes, Element* data, bool wrap) {
    // Checked before counting, because emxElementCount would treat a negative dimension count as
    // no dimensions and return 1.
    checkEmxDimensionCount(dimensionCount);
    // Sizes that are negative or too large throw here, before anything is allocated.
    const std::int64_t count = emxElementCount(dimensionCount, sizes);
    Record* record = emxAllocateRecord<Record>(dimensionCount);
    // Without dimensions the sizes are not touched, so they may be null.
    if (dimensionCount > 0) std::memcpy(record->sizes, sizes, static_cast<std::size_t>(dimensionCount) * sizeof(int));
    if (wrap) {
        // The data is neither copied nor measured: it must hold the product of the sizes and stay
        // alive while the record refers to it.
        record->elements = data;
        record->ownsElements = false;
    } else {
        try {
            record->elements = static_cast<Element*>(emxAllocateElements(count, sizeof(Element)));
        } catch (...) {
            // The record is still held by a raw pointer, so it has to be released by hand before
            // the exception goes on.
            emxRelease(record);
            throw;
        }
    }
    // A wrapper's capacity is exactly the caller's element count, so growing within the given
    // sizes keeps the caller's buffer. Sizes 3 and 4 give 12; a need of 13 moves to owned storage.
    record->capacity = static_cast<int>(count);
    return record;
}

template <typename Record, typename Element>
Record* emxCreate2D(int rows, int cols, Element* data, bool wrap) {
    const int sizes[2] = {rows, cols};
    return emxCreateRecord<Record>(2, sizes, data, wrap);
}

}  // namespace

extern "C" {

// The element size comes from the caller and must be that of the array's real element type, since
// both the allocation and the copy are measured with it.
void emxEnsureCapacity(emxArray__common* array, int oldNumel, unsigned int elementSize) {
    emxGrow(array, oldNumel, elementSize);
}

// Every typed entry point, numbered copies included, is its own exported function.
#define CALVORA_EMX_GROW(Name, Suffix) \
    void Name(emxArray_##Suffix* array, int oldNumel) { emxGrow(array, oldNumel, sizeof(*array->elements)); }
#define CALVORA_EMX_INIT(Name, Suffix) \
    void Name(emxArray_##Suffix** out, int dimensionCount) { emxInitRecord(out, dimensionCount); }
// Takes the address of the caller's pointer, so that it can be set to null.
#define CALVORA_EMX_FREE(Suffix) \
    void emxFree_##Suffix(emxArray_##Suffix** array) { emxFreeRecord(array); }
// Takes the pointer by value, so the caller's own copy is left dangling after the call, unlike
// with emxFree.
#define CALVORA_EMX_DESTROY(Suffix) \
    void emxDestroyArray_##Suffix(emxArray_##Suffix* array) { emxRelease(array); }

// Names that differ only in their number run the same template with the same element type and
// behave alike.
CALVORA_EMX_GROW(emxEnsureCapacity_real32_T, real32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_real32_T1, real32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_real32_T2, real32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_real32_T3, real32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_real_T, real_T)
CALVORA_EMX_GROW(emxEnsureCapacity_real_T1, real_T)
CALVORA_EMX_GROW(emxEnsureCapacity_real_T2, real_T)
CALVORA_EMX_GROW(emxEnsureCapacity_boolean_T, boolean_T)
CALVORA_EMX_GROW(emxEnsureCapacity_boolean_T1, boolean_T)
CALVORA_EMX_GROW(emxEnsureCapacity_boolean_T2, boolean_T)
CALVORA_EMX_GROW(emxEnsureCapacity_int32_T, int32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_int32_T1, int32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_int32_T2, int32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_int8_T, int8_T)
CALVORA_EMX_GROW(emxEnsureCapacity_int8_T1, int8_T)
CALVORA_EMX_GROW(emxEnsureCapacity_uint32_T, uint32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_creal32_T, creal32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_creal32_T1, creal32_T)
CALVORA_EMX_GROW(emxEnsureCapacity_creal_T, creal_T)

CALVORA_EMX_INIT(emxInit_real32_T, real32_T)
CALVORA_EMX_INIT(emxInit_real32_T1, real32_T)
CALVORA_EMX_INIT(emxInit_real32_T2, real32_T)
CALVORA_EMX_INIT(emxInit_real32_T3, real32_T)
CALVORA_EMX_INIT(emxInit_real_T, real_T)
CALVORA_EMX_INIT(emxInit_real_T1, real_T)
CALVORA_EMX_INIT(emxInit_real_T2, real_T)
CALVORA_EMX_INIT(emxInit_boolean_T, boolean_T)
CALVORA_EMX_INIT(emxInit_boolean_T1, boolean_T)
CALVORA_EMX_INIT(emxInit_boolean_T2, boolean_T)
CALVORA_EMX_INIT(emxInit_int32_T, int32_T)
CALVORA_EMX_INIT(emxInit_int32_T1, int32_T)
CALVORA_EMX_INIT(emxInit_int32_T2, int32_T)
CALVORA_EMX_INIT(emxInit_int8_T, int8_T)
CALVORA_EMX_INIT(emxInit_int8_T1, int8_T)
CALVORA_EMX_INIT(emxInit_uint32_T, uint32_T)
CALVORA_EMX_INIT(emxInit_creal32_T, creal32_T)
CALVORA_EMX_INIT(emxInit_creal32_T1, creal32_T)
CALVORA_EMX_INIT(emxInit_creal_T, creal_T)
CALVORA_EMX_INIT(emxInitArray_real32_T, real32_T)
CALVORA_EMX_INIT(emxInitArray_real_T, real_T)
CALVORA_EMX_INIT(emxInitArray_boolean_T, boolean_T)

CALVORA_EMX_FREE(real32_T)
CALVORA_EMX_FREE(real_T)
CALVORA_EMX_FREE(boolean_T)
CALVORA_EMX_FREE(int32_T)
CALVORA_EMX_FREE(int8_T)
CALVORA_EMX_FREE(uint32_T)
CALVORA_EMX_FREE(creal32_T)
CALVORA_EMX_FREE(creal_T)

CALVORA_EMX_DESTROY(real32_T)
CALVORA_EMX_DESTROY(real_T)
CALVORA_EMX_DESTROY(boolean_T)

#undef CALVORA_EMX_GROW
#undef CALVORA_EMX_INIT
#undef CALVORA_EMX_FREE
#undef CALVORA_EMX_DESTROY

emxArray_real32_T* emxCreateND_real32_T(int dimensionCount, const int* sizes) {
    // A bare nullptr has no element type to deduce, so it is spelled out here; the wrapper
    // functions deduce it from data.
    return emxCreateRecord<emxArray_real32_T, real32_T>(dimensionCount, sizes, nullptr, false);
}

emxArray_real_T* emxCreateND_real_T(int dimensionCount, const int* sizes) {
    return emxCreateRecord<emxArray_real_T, real_T>(dimensionCount, sizes, nullptr, false);
}

emxArray_boolean_T* emxCreateND_boolean_T(int dimensionCount, const int* sizes) {
    return emxCreateRecord<emxArray_boolean_T, boolean_T>(dimensionCount, sizes, nullptr, false);
}

emxArray_real32_T* emxCreateWrapperND_real32_T(real32_T* data, int dimensionCount, const int* sizes) {
    return emxCreateRecord<emxArray_real32_T>(dimensionCount, sizes, data, true);
}

emxArray_boolean_T* emxCreateWrapperND_boolean_T(boolean_T* data, int dimensionCount, const int* sizes) {
    return emxCreateRecord<emxArray_boolean_T>(dimensionCount, sizes, data, true);
}

// The sizes are stored in the order rows, cols. If either is 0, the record has no elements and a
// capacity of 0.
emxArray_real32_T* emxCreate_real32_T(int rows, int cols) {
    return emxCreate2D<emxArray_real32_T, real32_T>(rows, cols, nullptr, false);
}

emxArray_boolean_T* emxCreate_boolean_T(int rows, int cols) {
    return emxCreate2D<emxArray_boolean_T, boolean_T>(rows, cols, nullptr, false);
}

emxArray_real32_T* emxCreateWrapper_real32_T(real32_T* data, int rows, int cols) {
    return emxCreate2D<emxArray_real32_T>(rows, cols, data, true);
}

// Releasing this record later frees the record and its sizes but not data, unless growth has
// replaced the elements by owned storage, which is then freed.
emxArray_boolean_T* emxCreateWrapper_boolean_T(boolean_T* data, int rows, int cols) {
    return emxCreate2D<emxArray_boolean_T>(rows, cols, data, true);
}

}  // extern "C"
