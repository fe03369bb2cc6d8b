#pragma once
// The fusion resources, the channel service and the measurement slots of a simulated network
// camera, for the tests of its fusion and measurement services:
//   fusion        the picture-in-picture window (first 10/20, last 170/140), fusion mode 0,
//                 span level 0, valid modes 10, fusion range 253.15 K to 333.15 K, the
//                 capability flags, and the channel "VISUAL" with its commit and stage end;
//   channel       after each commit the camera flips ".image.services.channel.stage.end" on
//                 its reaction thread, which subscribers hear by UDP;
//   measurements  "spot" with three slots, "mbox" and "mline" with eight each, all inactive;
//                 no "mcircle" node. Each slot has "active" and its geometry leaves, spots
//                 "valueT" and "valueValid", boxes and lines "avgT", "minT", "maxT" with their
//                 "*Valid" texts, the marker positions and "parMask", and lines "linePos".

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/live/network/SimulatedNetworkCamera.h"

namespace quarn::testing::network {

// The resources without those at the given paths.
inline std::vector<SimulatedResource> resourcesWithout(std::vector<SimulatedResource> const& resources,
                                                       std::vector<std::string> const& missing) {
    std::vector<SimulatedResource> kept;
    for (auto const& resource : resources) {
        if (std::find(missing.begin(), missing.end(), resource.path) == missing.end()) kept.push_back(resource);
    }
    return kept;
}

inline std::string fusionDataPath(std::string const& leaf) { return ".image.sysimg.fusion.fusionData." + leaf; }
inline std::string fusionRangePath(std::string const& leaf) { return ".image.sysimg.fusion.extraInfo." + leaf; }

constexpr char kChannelActivePath[] = ".image.services.channel.active";
constexpr char kChannelCommitPath[] = ".image.services.channel.commit";
constexpr char kChannelStageEndPath[] = ".image.services.channel.stage.end";

inline std::vector<SimulatedResource> fusionResources() {
    return {
        {fusionDataPath("firstFusionX"), VREX::CResourceValue(10)},
        {fusionDataPath("lastFusionX"), VREX::CResourceValue(170)},
        {fusionDataPath("firstFusionY"), VREX::CResourceValue(20)},
        {fusionDataPath("lastFusionY"), VREX::CResourceValue(140)},
        {fusionDataPath("fusionMode"), VREX::CResourceValue(0)},
        {fusionDataPath("useLevelSpan"), VREX::CResourceValue(0)},
        {fusionDataPath("validModes"), VREX::CResourceValue(10)},
        {fusionRangePath("fusionLowT"), VREX::CResourceValue(253.15)},
        {fusionRangePath("fusionHighT"), VREX::CResourceValue(333.15)},
        {".caps.config.image.framegrab.fusion.hcf.enabled", VREX::CResourceValue(true)},
        {".ui.setup.fusion.fusionAlways", VREX::CResourceValue(false)},
        {kChannelActivePath, VREX::CResourceValue("VISUAL")},
        {kChannelCommitPath, VREX::CResourceValue(false)},
        {kChannelStageEndPath, VREX::CResourceValue(false)},
    };
}

// A commit ends the channel's stage: the stage-end flag flips, so every commit notifies.
inline void reactAsChannelService(SimulatedNetworkCamera& camera) {
    auto stageEnd = std::make_shared<bool>(false);
    camera.react(kChannelCommitPath, [&camera, stageEnd](live::remote::ResourceValue const&) {
        *stageEnd = !*stageEnd;
        camera.write(kChannelStageEndPath, VREX::CResourceValue(*stageEnd));
    });
}

inline std::string measurementSlotPath(std::string const& kind, int slot, std::string const& leaf) {
    return ".image.sysimg.measureFuncs." + kind + "." + std::to_string(slot) + "." + leaf;
}

// The values and markers of a box or line slot: minimum 280 K at (1, 2), maximum 320 K at
// (3, 4), average 300 K, all valid, markers off.
inline void addAreaValueResources(std::vector<SimulatedResource>& resources, std::string const& kind, int slot) {
    auto const add = [&](char const* leaf, VREX::CResourceValue const& value) {
        resources.push_back({measurementSlotPath(kind, slot, leaf), value});
    };
    add("avgT", VREX::CResourceValue(300.0));
    add("minT", VREX::CResourceValue(280.0));
    add("maxT", VREX::CResourceValue(320.0));
    add("avgValid", VREX::CResourceValue("="));
    add("minValid", VREX::CResourceValue("="));
    add("maxValid", VREX::CResourceValue("="));
    add("minX", VREX::CResourceValue(1));
    add("minY", VREX::CResourceValue(2));
    add("maxX", VREX::CResourceValue(3));
    add("maxY", VREX::CResourceValue(4));
    add("parMask", VREX::CResourceValue(0x0003));
}

// The slots of the three kinds the camera has; every slot starts inactive at the origin.
inline std::vector<SimulatedResource> measurementResources(int spotSlots = 3, int boxSlots = 8, int lineSlots = 8) {
    std::vector<SimulatedResource> resources;
    auto const add = [&](std::string const& kind, int slot, char const* leaf, VREX::CResourceValue const& value) {
        resources.push_back({measurementSlotPath(kind, slot, leaf), value});
    };
    for (int slot = 1; slot <= spotSlots; ++slot) {
        add("spot", slot, "active", VREX::CResourceValue(false));
        for (char const* leaf : {"x", "y"}) add("spot", slot, leaf, VREX::CResourceValue(0));
        add("spot", slot, "valueT", VREX::CResourceValue(300.15));
        add("spot", slot, "valueValid", VREX::CResourceValue("="));
    }
    for (int slot = 1; slot <= boxSlots; ++slot) {
        add("mbox", slot, "active", VREX::CResourceValue(false));
        for (char const* leaf : {"x", "y", "width", "height"}) add("mbox", slot, leaf, VREX::CResourceValue(0));
        addAreaValueResources(resources, "mbox", slot);
    }
    for (int slot = 1; slot <= lineSlots; ++slot) {
        add("mline", slot, "active", VREX::CResourceValue(false));
        for (char const* leaf : {"x1", "x2", "y1", "y2", "linePos"}) add("mline", slot, leaf, VREX::CResourceValue(0));
        addAreaValueResources(resources, "mline", slot);
    }
    return resources;
}

}  // namespace quarn::testing::network
