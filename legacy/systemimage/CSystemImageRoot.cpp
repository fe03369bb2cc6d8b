#include "legacy/systemimage/CSystemImageRoot.h"

#include "legacy/platform/ErrList.h"

CSystemImageRoot::CSystemImageRoot(const VREX::CResourcePath& path, unsigned int attr)
    : VREX::CServerResource(path, RES_TYPE_ENTRY, attr) {
    mSubscribed.SetUniqueCheck(true);
}

CSystemImageRoot::~CSystemImageRoot() {
    std::scoped_lock hold(mMutex);
    mSubscribed.RemoveAll();
}

unsigned int CSystemImageRoot::AddSubscribed(VREX::CResource* node) {
    std::scoped_lock hold(mMutex);
    return mSubscribed.Add(node);
}

unsigned int CSystemImageRoot::RemoveSubscribed(VREX::CResource* node) {
    std::scoped_lock hold(mMutex);
    return mSubscribed.Remove(node);
}

unsigned int CSystemImageRoot::GetSubscribedCount() {
    std::scoped_lock hold(mMutex);
    return mSubscribed.GetNodeCount();
}

bool CSystemImageRoot::IsSubscribed(VREX::CResource* node) {
    std::scoped_lock hold(mMutex);
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK && member == node) {
            return true;
        }
    }
    return false;
}

std::vector<VREX::CResource*> CSystemImageRoot::OpenSubscribed() {
    std::scoped_lock hold(mMutex);
    std::vector<VREX::CResource*> nodes;
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK && member != nullptr) {
            member->Open();
            nodes.push_back(member);
        }
    }
    return nodes;
}

unsigned int CSystemImageRoot::PrepareTearDownImpl() {
    std::scoped_lock hold(mMutex);
    mSubscribed.RemoveAll();
    return ERR_OK;
}

void CSystemImageRoot::TearDownReleases(std::vector<const VREX::CServerResource*>& held) const {
    std::scoped_lock hold(mMutex);
    for (unsigned int i = 0; i < mSubscribed.GetNodeCount(); ++i) {
        VREX::CResource* member = nullptr;
        if (mSubscribed.GetNodeByIndex(i, &member) == ERR_OK) {
            if (const auto* node = dynamic_cast<const VREX::CServerResource*>(member)) {
                held.push_back(node);
            }
        }
    }
}
