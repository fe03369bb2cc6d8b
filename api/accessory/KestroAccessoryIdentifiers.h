#pragma once

// How the phone-attached Kestro camera presents itself as an accessory: its name, its
// manufacturer and the protocol identifiers of its three channels (one reverse-domain prefix).
// The session retriever finds the camera by these; a simulated accessory declares them.

namespace quarn::api::accessory {

inline constexpr char kKestroAccessoryName[] = "Kestro Camera";
inline constexpr char kKestroAccessoryManufacturer[] = "VREX Systems AB";

inline constexpr char kKestroConfigurationProtocol[] = "com.vrex.kestro.config";
inline constexpr char kKestroFileIoProtocol[] = "com.vrex.kestro.fileio";
inline constexpr char kKestroFrameProtocol[] = "com.vrex.kestro.frame";

}  // namespace quarn::api::accessory
