#include "core/filterchain/cpu/crfn/CrfnTypes.h"

#include <cstdlib>

namespace uas_crfn {

void freeCellArray(emxArray_cell_wrap_0* array) noexcept {
    if (array == nullptr) return;
    if (array->ownsElements) std::free(array->elements);
    std::free(array->sizes);
    std::free(array);
}

}  // namespace uas_crfn
