/*
 * Allocates and frees the registration cell array with the C allocation functions, so creation and
 * release must stay paired: memory from calloc goes back through free.
 */
#include "core/filterchain/cpu/crfn/CrfnTypes.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace uas_crfn {

emxArray_cell_wrap_0* createCellArray(int rows, int cols) {
    std::size_t const count = static_cast<std::size_t>(rows < 0 ? 0 : rows) * static_cast<std::size_t>(cols < 0 ? 0 : cols);
    auto* array = static_cast<emxArray_cell_wrap_0*>(std::calloc(1, sizeof(emxArray_cell_wrap_0)));
    if (array == nullptr) throw std::bad_alloc();
    array->sizes = static_cast<int*>(std::calloc(2, sizeof(int)));
    // At least one cell is requested, because calloc may return null for a size of zero, which
    // would be taken for a failure below.
    array->elements = static_cast<cell_wrap_0*>(std::calloc(count == 0 ? 1 : count, sizeof(cell_wrap_0)));
    if (array->sizes == nullptr || array->elements == nullptr) {
        // Either pointer may be null here; free accepts that, so a partial failure leaks nothing.
        std::free(array->sizes);
        std::free(array->elements);
        std::free(array);
        throw std::bad_alloc();
    }
    array->sizes[0] = rows;
    array->sizes[1] = cols;
    array->capacity = static_cast<int>(count);
    array->dimensionCount = 2;
    array->ownsElements = true;
    return array;
}

void freeCellArray(emxArray_cell_wrap_0* array) noexcept {
    if (array == nullptr) return;
    if (array->ownsElements) std::free(array->elements);
    std::free(array->sizes);
    std::free(array);
}

}  // namespace uas_crfn
