#pragma once

// Whether a filter class offers one of the public pin getters (getInputPin(), getOutputPin(),
// getInputPinIR(), …). Filters that reach their pins by name offer none, which layout tests pin
// with static_assert(!hasPinGetter<F>).

#include <type_traits>
#include <utility>

namespace quarn::test {

#define CALVORA_PIN_GETTER_TRAIT(getter)                                                          \
    template <typename T, typename = void>                                                        \
    struct Has_##getter : std::false_type {};                                                     \
    template <typename T>                                                                         \
    struct Has_##getter<T, std::void_t<decltype(std::declval<T&>().getter())>> : std::true_type {};

CALVORA_PIN_GETTER_TRAIT(getInputPin)
CALVORA_PIN_GETTER_TRAIT(getOutputPin)
CALVORA_PIN_GETTER_TRAIT(getInputPinIR)
CALVORA_PIN_GETTER_TRAIT(getInputPinDeadPixelMap)
CALVORA_PIN_GETTER_TRAIT(getInputLutPin)
CALVORA_PIN_GETTER_TRAIT(getInputIrPin)
CALVORA_PIN_GETTER_TRAIT(getInputVisualPin)

#undef CALVORA_PIN_GETTER_TRAIT

template <typename T>
constexpr bool hasPinGetter = Has_getInputPin<T>::value || Has_getOutputPin<T>::value ||
                              Has_getInputPinIR<T>::value || Has_getInputPinDeadPixelMap<T>::value ||
                              Has_getInputLutPin<T>::value || Has_getInputIrPin<T>::value ||
                              Has_getInputVisualPin<T>::value;

}  // namespace quarn::test
