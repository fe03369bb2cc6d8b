#pragma once

// The isotherms of the alpha frame over the isotherm functions (indexes 1 to 14) of the adapter's
// current system image. Conditions and fills are translated both ways: temperatures to and from
// raw signals through the image's converter, fills to the functions' attribute (blending mode)
// and colour kind. The functions keep no palette of their own: the colours of palette fills
// written through this object are kept here, by index.
//
// An isotherm without a condition is kept as a below-isotherm whose two limits are 0x100000
// (outside every signal); it reads back without a condition and colours nothing.

#include <map>
#include <utility>
#include <vector>

#include "core/filterchain/FrameId.h"
#include "core/formats/Isotherms.h"
#include "legacy/systemimage/CColorTable.h"

class CMIsotherm;

namespace quarn::formats::alpha {

class SysImg;

class IsothermDataInternal final : public Isotherms {
public:
    using Color = quarn::variant<image::isotherms::PresetColor, Ycbcr>;

    explicit IsothermDataInternal(SysImg& image);
    ~IsothermDataInternal() override;

    std::size_t getCount() const override;
    quarn::optional<Index> getFirst() const override;
    quarn::optional<Index> getNext(Index index) const override;
    void remove(Index index) override;
    Index add(IsothermData const& data) override;
    void setData(Index index, IsothermData const& data) override;
    quarn::optional<IsothermData> getIsotherm(Index index) const override;
    filterChain::FrameId getFrameId() const override;
    Ycbcr toYcbCr(Color const& color) const override;

    // Gives the list a new frame id.
    void setDirty();
    // The colour table's record of an isotherm: the signal interval its condition covers, its
    // blending mode and its colour (a preset as toYcbCr gives it; zero for palette fills).
    // Empty for an isotherm that colours nothing: one without a condition, or one whose
    // condition only temperatures beyond the measurable range meet.
    quarn::optional<CColorTable::ISO_DATA_T> toCbaIsoData(IsothermData const& data) const;
    // The colour of a function's fill (preset 0 for a fill without a colour of its own).
    Color getColor(CMIsotherm const& isotherm) const;
    // The condition and fill of a function.
    IsothermData getData(Index index, CMIsotherm const& isotherm) const;

private:
    struct Translation;
    Translation translate(IsothermData const& data) const;
    quarn::optional<std::pair<int, int>> measurableSignals() const;
    bool beyondMeasurableRange(Translation const& t) const;
    // The function at an index (null when there is none) and whether it is active.
    CMIsotherm* function(Index index, bool& active) const;
    void write(Index index, CMIsotherm& isotherm, IsothermData const& data);

    SysImg& image_;
    filterChain::FrameId frameId_{};
    std::map<Index, std::vector<Ycbcr>> paletteColors_;
};

}  // namespace quarn::formats::alpha
