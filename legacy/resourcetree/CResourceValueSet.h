#pragma once
// An ordered list of owned values that travels beside a resource set: the values read from,
// or to be written to, the set's nodes in the same order. The set owns every entry and every
// value in it. It has no lock: a set belongs to one thread at a time.

namespace VREX {

class CResource;
class CResourceValue;

// Status codes of the resource set and the value set; they have no text in the status table.
inline constexpr unsigned int ERR_SET_NO_SUCH_INDEX = 0xAB020001u;       // index not below the count
inline constexpr unsigned int ERR_SET_END_OF_ITERATION = 0xAB020002u;    // Iterate past the end
inline constexpr unsigned int ERR_SET_NOT_IN_SET = 0xAB020003u;          // entry not in the set
inline constexpr unsigned int ERR_SET_DUPLICATE = 0xAB020004u;           // node already in the set
inline constexpr unsigned int ERR_VALSET_INDEX_OUT_OF_RANGE = 0xAB030001u;  // Set: index too large
inline constexpr unsigned int ERR_VALSET_TYPE_MISMATCH = 0xAB030002u;    // MoveLast: types differ
inline constexpr unsigned int ERR_VALSET_EMPTY = 0xAB030003u;            // MoveLast: set empty

class CResourceValueSet {
public:
    // One entry. The value may be null; the set frees it with the entry.
    struct ValWrapper {
        CResourceValue* val = nullptr;
        ValWrapper* next = nullptr;
        ValWrapper* prev = nullptr;
    };

    CResourceValueSet();
    CResourceValueSet(const CResourceValueSet&) = delete;
    CResourceValueSet& operator=(const CResourceValueSet&) = delete;
    virtual ~CResourceValueSet();

    // Empties the set, freeing whatever it held.
    void Init();
    // Frees every value and entry. Returns 0.
    unsigned int RemoveAll();

    unsigned int GetValueCount() const { return mCount; }
    // The value at index from the head, still owned by the set.
    unsigned int GetValueByIndex(unsigned int index, CResourceValue** value) const;
    // The entry at index from the head, or null when the index is not below the count.
    ValWrapper* GetIndex(unsigned int index) const;

    // Appends a copy of the value.
    unsigned int AddVal(const CResourceValue& value);
    CResourceValueSet& operator<<(const CResourceValue& value);
    // Appends the value itself; the set owns it from now on (null is kept as an empty entry).
    unsigned int AddPtr(const CResourceValue* value);
    // Appends a prepared entry; the set owns it and its value. Null: ERR_BAD_DATA.
    unsigned int Add(ValWrapper* entry);
    // Appends the node's value. A value is appended even when the node cannot be read (then
    // the default int32 0), so that the values stay paired with their nodes; the status of
    // the read is returned. A null node: ERR_BAD_DATA and nothing is appended.
    unsigned int Add(const CResource* node);
    CResourceValueSet& operator<<(const CResource* node);

    // Writes the last value into the node and removes it. Empty set: ERR_VALSET_EMPTY. A value of
    // another type than the node's: ERR_VALSET_TYPE_MISMATCH. When the node refuses the value its
    // status is returned. On any failure the set and the node stay unchanged.
    unsigned int MoveLast(CResource* node);
    CResourceValueSet& operator>>(CResource* node);
    // When the set is not empty: the target takes the last value's content (only when the
    // types agree) and the last entry is removed and freed.
    CResourceValueSet& operator>>(CResourceValue& target);

    // Unlinks and frees the given entry and its value. Not in the set: ERR_SET_NOT_IN_SET.
    unsigned int Remove(ValWrapper* entry);
    // Sets the value at index from the given one (same type required; the status of the
    // value's Set is returned). Index not below the count: ERR_VALSET_INDEX_OUT_OF_RANGE.
    unsigned int Set(const CResourceValue& value, unsigned int index);

private:
    void Append(ValWrapper* entry);
    void Unlink(ValWrapper* entry);
    static void Free(ValWrapper* entry);

    ValWrapper* mHead = nullptr;
    ValWrapper* mTail = nullptr;
    unsigned int mCount = 0;
};

}  // namespace VREX
