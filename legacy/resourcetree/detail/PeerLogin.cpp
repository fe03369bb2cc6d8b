/*
 * Decides whether a client's login still counts and keeps the login in force in a per-thread slot.
 * A SubscriberLoginScope swaps its login in and puts the former one back when it ends, so scopes
 * must end in reverse order on their own thread.
 */
#include "legacy/resourcetree/detail/PeerLogin.h"

#include <utility>

#include "legacy/platform/OsLayer.h"
#include "legacy/platform/UserGroups.h"

namespace VREX {
namespace detail {

namespace {

// The login of the innermost scope on this thread.
thread_local std::shared_ptr<const PeerLogin> tSubscriberLogin;

}  // namespace

PeerLogin::PeerLogin(std::uint16_t uid, unsigned long long account, std::int64_t expiry)
    : mUid(uid), mAccount(account), mExpiry(expiry) {}

bool PeerLogin::Live() const {
    // With expiry 100 the login counts at 99 and is over at 100. Comparing account numbers catches
    // a slot that now belongs to another account.
    return !mEnded.load() && GetMonotonicTime() < mExpiry.load() && user_account_number(mUid) == mAccount;
}

void PeerLogin::SetExpiry(std::int64_t expiry) {
    mExpiry.store(expiry);
}

void PeerLogin::End() {
    // Nothing resets this flag, so a later SetExpiry cannot revive the login.
    mEnded.store(true);
}

SubscriberLoginScope::SubscriberLoginScope(std::shared_ptr<const PeerLogin> login)
    : mOuter(std::exchange(tSubscriberLogin, std::move(login))) {}

SubscriberLoginScope::~SubscriberLoginScope() {
    tSubscriberLogin = std::move(mOuter);
}

std::shared_ptr<const PeerLogin> CurrentSubscriberLogin() {
    return tSubscriberLogin;
}

}  // namespace detail
}  // namespace VREX
