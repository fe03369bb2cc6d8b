#pragma once
// The fixed in-process addresses at which a device's loop takes its requests. Each device has
// its own message context, and in-process addresses are scoped to their context, so several
// devices in one process do not meet.

namespace TWPDeviceWrapper {

constexpr const char* CALLBACK_DELEGATE_REQUEST_ADDRESS = "inproc://Device_callback_delegate_request";
constexpr const char* FRAME_CAPTURE_REQUEST_ADDRESS = "inproc://Device_frame_capture_request";
constexpr const char* FIRMWARE_UPGRADE_REQUEST_ADDRESS = "inproc://Device_firmware_upgrade_request";
constexpr const char* DEVICE_REBOOT_REQUEST_ADDRESS = "inproc://Device_device_reboot_request";
constexpr const char* DEVICE_OPTION_REQUEST_ADDRESS = "inproc://Device_device_option_request";
constexpr const char* FILE_OPEN_REQUEST_ADDRESS = "inproc://Device_file_open_request";
constexpr const char* FILE_IO_REQUEST_ADDRESS = "inproc://Device_file_io_request";
constexpr const char* CONNECTIVITY_CHANGE_REQUEST_ADDRESS = "inproc://Device_connectivity_change_request";
constexpr const char* TWP_WRAPPER_INCOMING_CONFIG_DATA_ADDRESS = "inproc://Device_twp_config_inbound";
constexpr const char* TWP_WRAPPER_INCOMING_FILEIO_DATA_ADDRESS = "inproc://Device_twp_fileio_inbound";
constexpr const char* TWP_WRAPPER_INCOMING_FRAME_DATA_ADDRESS = "inproc://Device_twp_frame_inbound";

// The mode of a message to FILE_OPEN_REQUEST_ADDRESS whose sender stopped waiting for the answer
// to its open request (reply time-out): the loop forgets the sender's reply address, and a file
// opened for it, then or later, is closed again, so that no path stays open with nobody to close it.
// It travels to the open requests' address so that it arrives after the request it abandons.
constexpr int FILE_OPEN_ABANDONED_MODE = 0;

// Bases of the unique reply addresses of delegate requests.
constexpr const char* CALLBACK_DELEGATE_REPLY_ADDRESS_BASE = "inproc://Device_addCallbackDelegate";

}  // namespace TWPDeviceWrapper
