#pragma once
// The login of a network client, shared by the connection it was made on and by the
// subscriptions the client made under it, so that these end with it. A login ends when its
// account leaves the user table (also when the account's slot goes to another account), when
// its time is over, or when its connection ends it (a login as another account replaces it, or
// the connection closes).
//
// The resource server sets the login of the request it serves around the calls that subscribe
// and unsubscribe the client (SubscriberLoginScope); a node or tree that makes a datagram
// subscription there keeps the login with it and drops the subscription, unsent, once the login
// has ended. Such a record counts for nothing then: the same subscription made again replaces it.
// Only the login's account cancels or renews it (MayActOn).

#include <atomic>
#include <cstdint>
#include <memory>

namespace VREX {
namespace detail {

class PeerLogin {
public:
    // A login of the account `account` (user_account_number) held by slot uid, lasting until
    // expiry (seconds of GetMonotonicTime()).
    PeerLogin(std::uint16_t uid, unsigned long long account, std::int64_t expiry);
    PeerLogin(const PeerLogin&) = delete;
    PeerLogin& operator=(const PeerLogin&) = delete;

    // Whether the login still counts: not ended, its time not over, and its account still the
    // one its slot holds.
    bool Live() const;
    // The login lasts until expiry: a new login of the same account on its connection renews it.
    void SetExpiry(std::int64_t expiry);
    // Ends the login for good.
    void End();

    std::uint16_t Uid() const { return mUid; }
    unsigned long long Account() const { return mAccount; }

private:
    const std::uint16_t mUid;
    const unsigned long long mAccount;
    std::atomic<std::int64_t> mExpiry;
    std::atomic<bool> mEnded{false};
};

// The login the calling thread subscribes a network client under, for one scope (null: the
// client has not logged in). Scopes nest; the outer one counts again when an inner one ends.
class SubscriberLoginScope {
public:
    explicit SubscriberLoginScope(std::shared_ptr<const PeerLogin> login);
    ~SubscriberLoginScope();
    SubscriberLoginScope(const SubscriberLoginScope&) = delete;
    SubscriberLoginScope& operator=(const SubscriberLoginScope&) = delete;

private:
    std::shared_ptr<const PeerLogin> mOuter;
};

// The login of the calling thread's innermost SubscriberLoginScope; null outside any.
std::shared_ptr<const PeerLogin> CurrentSubscriberLogin();

// Whether a subscription kept with this login (null: none) has ended with it.
inline bool LoginEnded(const std::shared_ptr<const PeerLogin>& login) {
    return login != nullptr && !login->Live();
}

// Whether a request made under requester (null: without a login) may cancel or renew a
// subscription kept with owner. One made without a login is anyone's at its address (clients
// that have not logged in cannot be told apart); one made under a login only that account's,
// through this login or a later one: another client at the same address neither cancels it nor
// binds it to its own login.
inline bool MayActOn(const std::shared_ptr<const PeerLogin>& owner, const std::shared_ptr<const PeerLogin>& requester) {
    return owner == nullptr || owner == requester ||
           (requester != nullptr && requester->Uid() == owner->Uid() && requester->Account() == owner->Account());
}

}  // namespace detail
}  // namespace VREX
