#pragma once
// The alarm part (part 12, "alarms", FFF tag 0x29): the alarms of one system image. Init makes
// a fixed number of alarms of each kind (measurement-function, humidity and insulation alarms,
// by the process-wide counts), all inactive; the record of a file activates the alarms it
// holds and deactivates the others; the part writes the active alarms back as one record.
//
// The record (revision 0x100 written, 0x100 to 0x1FF read, little-endian written; a record
// whose endianTest reads 0x0100 is converted field by field, labels as 4-byte characters):
//   ALARMS_HDR_T (8 bytes): endianTest 1, firstFuncOffset 8, funcDefHdrSize 16, padding;
//   per active alarm, in list order: ALARM_HDR_T (16 bytes: nextFuncOffset, typeDepFormatRev
//   0x100, typeDepDataSize, labelSize, propOffset, alarmType, alarmId, padding), the kind's
//   definition (16, 24 or 24 bytes), the label (4-byte characters, a zero, padded to 8) and
//   two properties (beeps, then duration and hysteresis: 18 bytes).
// Every header, definition, label and property is bounded by the record's end before it is
// read; a negative size or offset in an entry that is read, or a structure cut off by the end,
// refuses the whole record (0x64070000) and leaves the part unchanged, since the record is
// parsed before the merge; a skipped entry's sizes are not used. An entry offset or a property
// chain that leads past the end ends that walk with what was read. The ids and types of a
// definition are signed 16-bit fields, widened with their sign.
// Entries the part skips (unknown kinds or revisions, beyond the counts) are carried: the
// record is written back as it came while the part's own record is still the one it made
// right after reading it.
//
// The part takes no lock: its callers hold the image's lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/measure/CAlarm.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CAMeasFunc;
class CAHumidity;
class CAInsulation;
class CMarkerBaseList;

class CAlarmData : public CSystemImagePart {
public:
    // Alarm types run from 0 to 4 (4 has a count but no class).
    static constexpr unsigned int kNumAlarmTypes = 5;
    // The record revision written, and the range read.
    static constexpr unsigned int kRecordRevision = 0x100;
    // Bytes of each type's definition record, and its revision.
    static const std::uint16_t mAlarmDataSize[4];
    static const std::uint16_t mAlarmRev[4];

    CAlarmData();
    // Unloads a part that is still initialised.
    ~CAlarmData() override;

    // The base initialisation, the configuration entries, the counts from the capabilities
    // (a count already set is kept), then ids 1 to the count of measurement-function,
    // humidity and insulation alarms with their defaults (and saved settings); with a part
    // node, their type nodes "measfunc", "humidity" and "insulation". Returns the status of
    // the part's standard nodes (0 without a node).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Releases the alarms (and the pushed copy) and closes the type nodes. Returns 0.
    unsigned int Unload() override;

    CMarkerBaseList* GetAlarmList() const { return mpAlarms.get(); }
    // The first alarm of that type and id with its active flag; null (active untouched) when
    // there is none.
    CAlarm* GetAlarm(ALARM_TYPE_T type, unsigned int id, bool& active) const;
    CAMeasFunc* GetMeasFuncAlarm(unsigned int id, bool& active) const;
    CAHumidity* GetHumidityAlarm(unsigned int id, bool& active) const;
    CAInsulation* GetInsulationAlarm(unsigned int id, bool& active) const;

    // The revision and byte size of the record the part writes; present when there is one.
    // 0x64070000 without an alarm list.
    unsigned int GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) const;
    // Writes the record (the value takes the bytes); 0x640D0000 and the value left alone when
    // no alarm is active (and nothing is carried).
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // Reads a record (see the file comment); 0x64070000 for no data, a revision outside
    // 0x100..0x1FF or a malformed record, the value's status when it cannot be read. The part
    // is unchanged on failure.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Prints the record the part writes, structure by structure (the extract's failure when
    // there is none; 0x64070000, logged, for one without data or of another revision).
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;
    // Push copies the alarms aside; Pop makes the copy the alarms again (0x64090000 unless
    // pushed, or once the copy is used). A Pop keeps the push count: the part stays pushed for
    // this cycle, only its copy is gone.
    unsigned int Push() override;
    unsigned int Pop() override;
    // Deactivates every alarm. Returns 0.
    unsigned int SetInvalid() override;

    // The number of alarms of a type (0 to 4); a larger type is ignored. Set before images
    // are initialised; safe from any thread.
    static void SetAlarmCount(ALARM_TYPE_T type, std::uint16_t count);
    static std::uint16_t GetAlarmCount(ALARM_TYPE_T type);

    // Formats and prints one line through the part printer while the print flag is set.
    void OptionalPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    // The number of alarms of each type, shared by every image of the process.
    static std::atomic<std::uint16_t> mNumFun[kNumAlarmTypes];
    class RecordReader;

    void ReadCountsFromCapabilities();
    void CreateAlarms();
    // The record the part writes from its own alarms; empty when none is active.
    std::vector<std::uint8_t> BuildRecord() const;

    std::unique_ptr<CMarkerBaseList> mpAlarms;
    VREX::CServerResource* mpTypeNodes[3] = {};  // "measfunc", "humidity", "insulation"; open
    std::unique_ptr<CMarkerBaseList> mpPushedAlarms;
    sysimg::detail::CarriedRecord mCarried;
    sysimg::detail::CarriedRecord mPushedCarried;
};
