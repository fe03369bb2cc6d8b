/*
 * Builds the DNS-SD scanner and hands its ownership over as the abstract CameraScanner.
 */
#include "core/live/detail/Makers.h"

#include "core/live/discovery/BonjourScanner.h"

namespace quarn::live::detail {

std::unique_ptr<discovery::CameraScanner> makeBonjourScanner() {
    return std::make_unique<discovery::BonjourScanner>();
}

}  // namespace quarn::live::detail
