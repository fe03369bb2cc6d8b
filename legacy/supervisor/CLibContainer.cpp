/*
 * Keeps a component's name, its life-cycle state and the count of its holders, with life-cycle
 * operations that a derived class overrides as needed. SetState stores whatever it is given; the
 * order of states is up to the caller. Lock and Release move the count that
 * WaitUntilOpenCountAtMost watches. Nothing here stops a new Lock after that wait, so a remover
 * must first take the container off its list.
 */
#include "legacy/supervisor/CLibContainer.h"

#include <cstring>
#include <iterator>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"

namespace VREX {

namespace {

// Indexed by the STATE_T value, so the order must match the enum: 6 gives "STOPPED".
constexpr const char* kStateNames[] = {
    "UNDEFINED", "CREATED",      "INITED",  "INIT_FAILED",           "STARTED",  "START_FAILED",
    "STOPPED",   "STOP_FAILED",  "STOP_FAILED_SUSPENDED",            "UNLOADED", "UNLOAD_FAILED",
};

std::unique_ptr<char[]> copyText(const char* text) {
    if (text == nullptr)
        return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(size);
    std::memcpy(copy.get(), text, size);
    return copy;
}

}  // namespace

const char* CLibContainer::StateName(STATE_T state) {
    // As unsigned, a negative state becomes a huge index, so one comparison rejects both ends.
    const auto index = static_cast<unsigned>(state);
    return index < std::size(kStateNames) ? kStateNames[index] : kStateNames[UNDEFINED];
}

CLibContainer::CLibContainer() = default;

CLibContainer::~CLibContainer() {
    const int count = mOpenCount.load();
    if (count > 0)
        SysLogExt::PrintF(2, "Container '%s' not released, open counter is %d",
                          mpName ? mpName.get() : "(null)", count);
}

unsigned CLibContainer::Init() {
    return ERR_UNSUPPORTED;
}

unsigned CLibContainer::Start() {
    return ERR_UNSUPPORTED;
}

unsigned CLibContainer::Stop() {
    return ERR_UNSUPPORTED;
}

unsigned CLibContainer::Unload() {
    return ERR_UNSUPPORTED;
}

unsigned CLibContainer::SetName(const char* name) {
    mpName = copyText(name);
    return ERR_OK;
}

unsigned CLibContainer::GetName(char** out) const {
    if (!mpName || out == nullptr)
        return ERR_BAD_DATA;
    *out = copyText(mpName.get()).release();
    return ERR_OK;
}

CLibContainer::STATE_T CLibContainer::GetState() const {
    return meState.load();
}

void CLibContainer::SetState(STATE_T state) {
    meState.store(state);
}

unsigned CLibContainer::Lock() {
    // Needs no mutex or wake-up, since a higher count can never end a wait.
    mOpenCount.fetch_add(1);
    return ERR_OK;
}

unsigned CLibContainer::Release() {
    // Everything happens under the mutex: a remover woken by this release may destroy the
    // container as soon as it holds the mutex again.
    std::scoped_lock guard(mReleaseMutex);
    // fetch_sub returns the old count: the last holder turns 1 into 0, a surplus call 0 into -1.
    const int count = mOpenCount.fetch_sub(1) - 1;
    if (count < 0)
        SysLogExt::PrintF(1, "%sOpen count %d is < 0 for %s", "ULONG VREX::CLibContainer::Release()",
                          count, mpName ? mpName.get() : "(null)");
    // Wakes all waiters because their limits may differ, such as 1 in RemoveTask and 0 in
    // DeleteTask.
    mReleased.notify_all();
    return ERR_OK;
}

int CLibContainer::GetOpenCount() const {
    return mOpenCount.load();
}

void CLibContainer::WaitUntilOpenCountAtMost(int count) {
    std::unique_lock lock(mReleaseMutex);
    // The count is tested before sleeping, so an already low count returns at once.
    mReleased.wait(lock, [&] { return mOpenCount.load() <= count; });
}

}  // namespace VREX
