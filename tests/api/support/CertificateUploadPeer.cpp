/*
 * Starts a loopback HTTP camera and passes calls on to it, keeping the reason as text when it
 * cannot start.
 */
#include "tests/api/support/CertificateUploadPeer.h"

#include "tests/core/import/support/Peers.h"

namespace quarn::testing {

CertificateUploadPeer::CertificateUploadPeer() {
    try {
        peer_ = std::make_unique<import::testing::LoopbackCameraPeer>(root_.path());
    } catch (import::testing::PeerUnavailable const& e) {
        // peer_ stays null in this case, so address, reply and uploads may be called only while
        // the reason is empty.
        unavailableReason_ = e.what();
    }
}

CertificateUploadPeer::~CertificateUploadPeer() = default;

std::string const& CertificateUploadPeer::unavailableReason() const { return unavailableReason_; }

std::string const& CertificateUploadPeer::address() const { return peer_->address(); }

void CertificateUploadPeer::reply(std::string const& status, std::string const& body) { peer_->reply(status, body); }

std::size_t CertificateUploadPeer::uploads() const { return peer_->requests().size(); }

}  // namespace quarn::testing
