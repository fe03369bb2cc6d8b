#include "legacy/systemimage/CFrameBufferNode.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/detail/RecordBytes.h"

VREX::CResourceValue CFrameBufferNode::Placeholder() {
    char text[] = "empty";
    return VREX::CResourceValue(text, sizeof text, VREX::CResourceValue::COPY_TYPE_COPY,
                                VREX::CResourceValue::VALUE_HINT_NONE, 0);
}

CFrameBufferNode::CFrameBufferNode()
    : VREX::CServerResource(VREX::CResourcePath("bufferFFF"), Placeholder(), RES_ATTR_ADD_DEFAULTS) {}

const unsigned char* CFrameBufferNode::HeldRecord(std::uint32_t& size) const {
    return sysimg::detail::SingleFragment(const_cast<VREX::CResourceValue&>(StoredValue()), size);
}

unsigned int CFrameBufferNode::AdoptRecord(std::unique_ptr<char[]> bytes, std::uint32_t size,
                                           std::uint32_t revision) {
    Lock();
    const unsigned int status =
        StoredValue().Set(bytes.get(), size, VREX::CResourceValue::COPY_TYPE_ADOPT, revision);
    if (status == ERR_OK) {
        bytes.release();
    }
    Unlock();
    if (status == ERR_OK && GetNumSubscr() != 0) {
        std::uint32_t held = 0;
        const unsigned char* record = HeldRecord(held);
        VREX::CResourceValue view(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        view.Set(reinterpret_cast<const char*>(record), held, VREX::CResourceValue::COPY_TYPE_REFERENCE, revision);
        CallSubscr(RES_CAUSE_SET, view, RES_WAIT_NONE, 0, kNoExcludeId, kNoExcludeId2, NOTIFY_ON, false);
    }
    return status;
}
