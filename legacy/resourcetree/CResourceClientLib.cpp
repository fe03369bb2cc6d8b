#include "legacy/resourcetree/CResourceClientLib.h"

#include <cstring>

#include "legacy/resourcetree/ResFrame.h"

namespace VREX {

int CResourceClientLib::GetHeaderSize(unsigned char version) {
    return ResWire::HeaderSize(version);
}

CResourceClientLib::CResourceClientLib(const char* host, unsigned short port)
    : m_port(port), m_host{}, m_hostTooLong(false) {
    if (host == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(host);
    m_hostTooLong = length >= HOST_SIZE;
    // Always terminated: a host text of HOST_SIZE characters or more is cut and marked as too long.
    std::memcpy(m_host, host, m_hostTooLong ? HOST_SIZE - 1 : length);
}

CResourceClientLib::~CResourceClientLib() = default;

void CResourceClientLib::FlushSock(ResCommType comm, const char* /*requestName*/) {
    if (!comm.isTcp()) {
        return;
    }
    SetSocketBlocking(0);
    char byte = 0;
    while (ResRecv(comm, &byte, 1) == 1) {
    }
    SetSocketBlocking(1);
}

int CResourceClientLib::ResFlushBuffers(ResCommType /*comm*/) {
    return 0;
}

}  // namespace VREX
