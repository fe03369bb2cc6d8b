/*
 * Checks a runtime for growable arrays, whose records hold one size per dimension, an element
 * pointer, a capacity and an ownership flag. A caller writes the new sizes first and then asks for
 * capacity, passing the number of old elements to keep; storage is replaced when the product of
 * the sizes exceeds the capacity. Freeing takes the address of the record pointer and sets it to
 * null, whereas destroying takes the record itself. The last test looks the functions up by name
 * in the built shared library.
 */
#include "core/filterchain/analysis/EmxArray.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(EmxArrayRuntime, GrowthFollowsTheCapacityRule) {
    struct Case {
        const char* name;
        int startCapacity;  // 0: a fresh record
        int newSize;
        int expectedCapacity;
    };
    // The new capacity starts from the old one, but from 16 at least, and doubles until the size
    // fits: 10 becomes 16 and then 32 for 17 elements, and 20 becomes 40, 80 and 160 for 100
    // elements.
    const Case cases[] = {
        {"first growth to one element", 0, 1, 16},
        {"from 10 to 17 elements", 10, 17, 32},
        {"from 20 to 100 elements", 20, 100, 160},
        {"a size that fits", 20, 20, 20},
        {"a zero size never grows", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emxArray_real32_T* array = nullptr;
        if (c.startCapacity > 0) {
            array = emxCreate_real32_T(1, c.startCapacity);
            // Values start at 1, so a copied element cannot be mistaken for the zeros that fill
            // the rest of new storage.
            for (int i = 0; i < c.startCapacity; ++i) array->elements[i] = static_cast<float>(i + 1);
        } else {
            emxInit_real32_T(&array, 2);
        }
        const float* before = array->elements;
        array->sizes[0] = 1;
        array->sizes[1] = c.newSize;
        // The sizes already describe the new shape at this point, so the old element count has to
        // be passed separately.
        emxEnsureCapacity_real32_T(array, c.startCapacity);
        EXPECT_EQ(array->capacity, c.expectedCapacity);
        // An unchanged capacity must also mean an unchanged pointer, since callers may still hold
        // it.
        if (c.expectedCapacity == c.startCapacity) {
            EXPECT_EQ(array->elements, before);
        } else {
            for (int i = 0; i < c.startCapacity; ++i) EXPECT_EQ(array->elements[i], static_cast<float>(i + 1));
            for (int i = c.startCapacity; i < array->capacity; ++i) EXPECT_EQ(array->elements[i], 0.0f);
        }
        emxFree_real32_T(&array);
        EXPECT_EQ(array, nullptr);
    }
}

TEST(EmxArrayRuntime, WrappersStayOverCallerMemoryUntilTheyGrow) {
    std::vector<float> memory = {1, 2, 3, 4, 5, 6};
    emxArray_real32_T* wrapper = emxCreateWrapper_real32_T(memory.data(), 2, 3);
    EXPECT_FALSE(wrapper->ownsElements);
    EXPECT_EQ(wrapper->capacity, 6);

    wrapper->sizes[1] = 2;  // fits: nothing moves
    emxEnsureCapacity_real32_T(wrapper, 6);
    EXPECT_EQ(wrapper->elements, memory.data());

    wrapper->sizes[1] = 10;  // grows: the first four elements are copied into owned storage
    emxEnsureCapacity_real32_T(wrapper, 4);
    EXPECT_NE(wrapper->elements, memory.data());
    EXPECT_TRUE(wrapper->ownsElements);
    // 2 × 10 = 20 elements exceed the capacity of 6; growth starts at 16 and doubles once.
    EXPECT_EQ(wrapper->capacity, 32);
    // The old count was 4, so the caller's fifth and sixth values are not carried over and zeros
    // stand in their place.
    EXPECT_EQ(std::vector<float>(wrapper->elements, wrapper->elements + 6), (std::vector<float>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(memory, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    emxFree_real32_T(&wrapper);

    // Freeing a wrapper leaves the caller's memory alone; a negative count copies nothing; a
    // count beyond the old storage copies only what it holds.
    wrapper = emxCreateWrapperND_real32_T(memory.data(), 2, std::vector<int>{2, 3}.data());
    // 20 × 3 = 60 elements force new storage, so the negative count really reaches the copying
    // step.
    wrapper->sizes[0] = 20;
    emxEnsureCapacity_real32_T1(wrapper, -5);
    for (int i = 0; i < wrapper->capacity; ++i) EXPECT_EQ(wrapper->elements[i], 0.0f);
    emxDestroyArray_real32_T(wrapper);

    wrapper = emxCreateWrapper_real32_T(memory.data(), 1, 6);
    // 40 elements force a move, and the count of 1000 is cut to the 6 that the old memory holds:
    // index 5 is the last one copied and index 6 the first zero.
    wrapper->sizes[1] = 40;
    emxEnsureCapacity_real32_T2(wrapper, 1000);
    EXPECT_EQ(wrapper->elements[5], 6.0f);
    EXPECT_EQ(wrapper->elements[6], 0.0f);
    emxFree_real32_T(&wrapper);
    EXPECT_EQ(memory, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(EmxArrayRuntime, RecordsStartEmptyOrZeroed) {
    emxArray_real_T* fresh = nullptr;
    emxInitArray_real_T(&fresh, 3);
    EXPECT_EQ(fresh->elements, nullptr);
    EXPECT_EQ(fresh->capacity, 0);
    EXPECT_TRUE(fresh->ownsElements);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fresh->sizes[i], 0);
    emxDestroyArray_real_T(fresh);

    const int sizes[3] = {2, 3, 4};
    // 2 · 3 · 4 = 24; creation allocates exactly that many, without the rounding up that growth
    // applies.
    emxArray_boolean_T* flags = emxCreateND_boolean_T(3, sizes);
    EXPECT_EQ(flags->capacity, 24);
    for (int i = 0; i < 24; ++i) EXPECT_FALSE(flags->elements[i]);
    emxFree_boolean_T(&flags);

    // Without dimensions a record counts as holding one element.
    emxArray_creal_T* scalar = nullptr;
    // The product over no dimensions is 1, so this record needs room for one element and gets the
    // smallest grown capacity, 16.
    emxInit_creal_T(&scalar, 0);
    emxEnsureCapacity_creal_T(scalar, 0);
    EXPECT_EQ(scalar->capacity, 16);
    emxFree_creal_T(&scalar);

    emxArray_int8_T* none = nullptr;
    emxFree_int8_T(&none);  // a variable holding null: nothing happens
    EXPECT_EQ(none, nullptr);
}

TEST(EmxArrayRuntime, RefusesNegativeAndOversizedShapesLeavingTheRecordAsItWas) {
    EXPECT_THROW(emxCreate_real32_T(-1, 4), std::invalid_argument);
    EXPECT_THROW(emxCreateND_real_T(-1, nullptr), std::invalid_argument);
    // Starts as null so that the check after the exception shows that no half-made record was
    // stored through the address.
    emxArray_int32_T* refused = nullptr;
    EXPECT_THROW(emxInit_int32_T(&refused, -2), std::invalid_argument);
    EXPECT_EQ(refused, nullptr);
    EXPECT_THROW(emxCreate_boolean_T(65536, 32768), std::bad_alloc);  // 2^31 elements

    emxArray_real32_T* array = emxCreate_real32_T(2, 2);
    // A marker in the last of the four elements shows whether a refused call has touched the
    // contents.
    array->elements[3] = 7.0f;
    float* storage = array->elements;
    struct Case {
        int rows;
        int cols;
        bool invalid;
    };
    // Negative sizes count as invalid arguments, while products above INT_MAX count as failed
    // allocations. INT_MAX × 2 is 4294967294, which would wrap to -2 in 32 bits, so the limit has
    // to be tested without a wrapped product.
    const Case cases[] = {{-3, 2, true}, {2, -1, true}, {65536, 32768, false}, {INT_MAX, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        array->sizes[0] = c.rows;
        array->sizes[1] = c.cols;
        if (c.invalid) {
            EXPECT_THROW(emxEnsureCapacity_real32_T(array, 4), std::invalid_argument);
        } else {
            // The untyped form takes the element size in bytes, and the cast relies on the typed
            // and the common record sharing one layout.
            EXPECT_THROW(emxEnsureCapacity(reinterpret_cast<emxArray__common*>(array), 4, sizeof(float)),
                         std::bad_alloc);
        }
        // The refusal has to come before any storage is replaced, so pointer, capacity and marker
        // are all compared.
        EXPECT_EQ(array->elements, storage);
        EXPECT_EQ(array->capacity, 4);
        EXPECT_EQ(array->elements[3], 7.0f);
    }
    array->sizes[0] = 2;
    array->sizes[1] = 2;
    emxFree_real32_T(&array);
}

// A 0 anywhere among the sizes gives no elements, also after sizes whose product alone would
// pass the largest count.
TEST(EmxArrayRuntime, AZeroSizeInAnyDimensionGivesNoElements) {
    // 70000 × 70000 = 4900000000 is above INT_MAX, so a check that gave up at the first excess
    // would refuse the third shape before reaching its 0.
    const std::vector<int> shapes[] = {{0, 70000, 70000}, {70000, 0, 70000}, {70000, 70000, 0}};
    for (const auto& sizes : shapes) {
        SCOPED_TRACE(std::to_string(sizes[0]) + " x " + std::to_string(sizes[1]) + " x " + std::to_string(sizes[2]));
        emxArray_real32_T* created = emxCreateND_real32_T(3, sizes.data());
        EXPECT_EQ(created->capacity, 0);
        EXPECT_EQ(created->elements, nullptr);
        emxFree_real32_T(&created);

        emxArray_real32_T* array = emxCreateND_real32_T(3, std::vector<int>{2, 2, 1}.data());
        float* storage = array->elements;
        for (int d = 0; d < 3; ++d) array->sizes[d] = sizes[static_cast<std::size_t>(d)];
        // A product of 0 fits into the four elements already there; the storage is neither shrunk
        // nor released.
        emxEnsureCapacity_real32_T(array, 4);
        EXPECT_EQ(array->elements, storage);
        EXPECT_EQ(array->capacity, 4);
        emxFree_real32_T(&array);
    }
}

TEST(EmxArrayRuntime, TheSharedLibraryExportsEveryEntryPoint) {
    // The names are plain C symbols, so a function that loses its C linkage or its exported
    // visibility fails the lookup.
    const char* const names[] = {
        "emxEnsureCapacity",
        "emxEnsureCapacity_real32_T", "emxEnsureCapacity_real32_T1", "emxEnsureCapacity_real32_T2",
        "emxEnsureCapacity_real32_T3", "emxEnsureCapacity_real_T", "emxEnsureCapacity_real_T1",
        "emxEnsureCapacity_real_T2", "emxEnsureCapacity_boolean_T", "emxEnsureCapacity_boolean_T1",
        "emxEnsureCapacity_boolean_T2", "emxEnsureCapacity_int32_T", "emxEnsureCapacity_int32_T1",
        "emxEnsureCapacity_int32_T2", "emxEnsureCapacity_int8_T", "emxEnsureCapacity_int8_T1",
        "emxEnsureCapacity_uint32_T", "emxEnsureCapacity_creal32_T", "emxEnsureCapacity_creal32_T1",
        "emxEnsureCapacity_creal_T",
        "emxInit_real32_T", "emxInit_real32_T1", "emxInit_real32_T2", "emxInit_real32_T3", "emxInit_real_T",
        "emxInit_real_T1", "emxInit_real_T2", "emxInit_boolean_T", "emxInit_boolean_T1", "emxInit_boolean_T2",
        "emxInit_int32_T", "emxInit_int32_T1", "emxInit_int32_T2", "emxInit_int8_T", "emxInit_int8_T1",
        "emxInit_uint32_T", "emxInit_creal32_T", "emxInit_creal32_T1", "emxInit_creal_T",
        "emxFree_real32_T", "emxFree_real_T", "emxFree_boolean_T", "emxFree_int32_T", "emxFree_int8_T",
        "emxFree_uint32_T", "emxFree_creal32_T", "emxFree_creal_T",
        "emxCreateND_real32_T", "emxCreate_real32_T", "emxCreateWrapperND_real32_T", "emxCreateWrapper_real32_T",
        "emxCreateND_real_T",
        "emxCreateND_boolean_T", "emxCreate_boolean_T", "emxCreateWrapperND_boolean_T", "emxCreateWrapper_boolean_T",
        "emxInitArray_real32_T", "emxDestroyArray_real32_T", "emxInitArray_real_T", "emxDestroyArray_real_T",
        "emxInitArray_boolean_T", "emxDestroyArray_boolean_T",
    };
    // RTLD_LOCAL keeps the library's symbols out of the global scope, and the lookups below go
    // through this handle.
    void* library = dlopen(CALVORA_SHARED_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    // The test has to stop here on failure: on Linux a null handle makes dlsym search the running
    // program instead, and the results would say nothing about the library.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(dlsym(library, name), nullptr);
    }
    dlclose(library);
}

}  // namespace
