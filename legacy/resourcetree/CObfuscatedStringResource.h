#pragma once
// A text node that keeps its text scrambled: every text written is stored (and handed to
// subscribers and the journal) as "01" followed by two lower-case hexadecimal digits per byte,
// each byte combined with the keystream of the RC4 stream cipher under the node's key.
// Obfuscate with OBFUSCATE_DECODE gives the text back.
//
// This scrambling is not encryption: the key is a setting (by default the key given at
// construction, which the supervisor takes from the node's name) and the same key always gives
// the same keystream. It keeps a text from being read at a glance, nothing more. The key is
// never logged.

#include <mutex>

#include "legacy/platform/CText.h"
#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CObfuscatedStringResource : public CServerResource {
public:
    enum OBFUSCATE_MODE_T : unsigned int {
        OBFUSCATE_ENCODE = 0,
        OBFUSCATE_DECODE = 1,
    };

    // A narrow text node with RES_ATTR_STORE_READBACK added to attr.
    CObfuscatedStringResource(const CResourcePath& name, unsigned int attr, const CText& key);

    // Replaces the key; texts stored before need the old key to be read back.
    void SetKey(const CText& key);

    // Scrambles (encode) or unscrambles (decode) the narrow text of in into out, a narrow text
    // value. Decoding skips the first two characters and reads the rest as hexadecimal pairs.
    // ERR_BAD_PARAMETER for an empty key; ERR_BAD_DATA for decoded text that is not
    // hexadecimal pairs.
    unsigned int Obfuscate(const CResourceValue& in, CResourceValue& out, OBFUSCATE_MODE_T mode);

    // The two steps of the cipher: the key schedule, and the next keystream byte. They work on
    // the node's cipher state; callers other than Obfuscate hold the node's cipher in their own
    // hands.
    void init(unsigned char* key, unsigned int length);
    unsigned char output();

    // Stores the scrambled form of the text written; the writer's value becomes that form.
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;

private:
    std::mutex mCipherMutex;    // one Obfuscate at a time
    CText mKey;                 // guarded by mCipherMutex
    unsigned char mState[256];  // guarded by mCipherMutex
    unsigned int mI = 0;
    unsigned int mJ = 0;
};

}  // namespace VREX
