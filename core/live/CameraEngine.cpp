/*
 * Gives engines their modifiable getters by calling the const ones an implementation overrides and
 * casting const away.
 */
#include "core/live/CameraEngine.h"

namespace quarn::live {

CameraEngine::~CameraEngine() = default;

live::import::Importer* CameraEngine::getImporter() {
    // Without the cast to a const engine this call would choose itself and recurse endlessly.
    return const_cast<live::import::Importer*>(static_cast<CameraEngine const&>(*this).getImporter());
}

remote::RemoteControl* CameraEngine::getRemoteControl() {
    return const_cast<remote::RemoteControl*>(static_cast<CameraEngine const&>(*this).getRemoteControl());
}

std::vector<streaming::Stream*> CameraEngine::getStreams() {
    auto const constStreams = static_cast<CameraEngine const&>(*this).getStreams();
    std::vector<streaming::Stream*> streams;
    streams.reserve(constStreams.size());
    // A vector of const pointers can't be cast as a whole, so each pointer is converted.
    for (auto const* stream : constStreams) {
        streams.push_back(const_cast<streaming::Stream*>(stream));
    }
    return streams;
}

}  // namespace quarn::live
