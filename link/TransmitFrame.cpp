/*
 * Builds and reads the fixed 1286-byte frames. It provides a zero-filled base, a bounded copy of a
 * captured frame, the discovery request, the header shared by a file's data frames, and the chunk
 * sequence value. It also reads the zero-terminated texts of the device-information area.
 */
#include "link/TransmitFrame.h"

#include <cstring>

TransmitFrame ZeroFrame() {
    TransmitFrame f;
    std::memset(f.bytes, 0, sizeof f.bytes);
    return f;
}

TransmitFrame FrameFromCapture(const std::uint8_t* data, std::size_t length) {
    TransmitFrame f = ZeroFrame();
    if (data != nullptr)
        std::memcpy(f.bytes, data, length < kFrameSize ? length : kFrameSize);
    return f;
}

TransmitFrame BuildDiscoveryRequest(const std::uint8_t adapterMac[6]) {
    TransmitFrame f = ZeroFrame();
    // A destination of six 0xFF bytes is the Ethernet broadcast address.
    std::memset(f.bytes + frame::kDestination, 0xFF, 6);
    std::memcpy(f.bytes + frame::kSource, adapterMac, 6);
    f.Set16(frame::kEtherTypeOffset, kEtherType);
    f.Set16(frame::kCategory, Discover);
    f.Set16(frame::kOpcode, DiscoverRequest);
    return f;
}

TransmitFrame BuildDataTemplate(const std::uint8_t deviceMac[6], const std::uint8_t adapterMac[6],
                                FrameCategory category, std::uint16_t fileCount) {
    TransmitFrame f = ZeroFrame();
    std::memcpy(f.bytes + frame::kDestination, deviceMac, 6);
    std::memcpy(f.bytes + frame::kSource, adapterMac, 6);
    f.Set16(frame::kEtherTypeOffset, kEtherType);
    f.Set16(frame::kCategory, category);
    f.Set16(frame::kOpcode, category == Para ? ParaData : LogoData);
    f.Set16(frame::kFileCount, fileCount);
    return f;
}

std::uint16_t SequenceField(std::uint64_t chunkCounter) {
    // Example: counter 65536 has low bits 0 and gives 0xFFFF; counter 65537 gives 1.
    const auto low = static_cast<std::uint16_t>(chunkCounter & 0xFFFF);
    return low == 0 ? 0xFFFF : low;
}

std::string ReadTextField(const std::uint8_t* field, std::size_t width) {
    const void* zero = std::memchr(field, 0, width);
    const std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field) : width;
    return std::string(reinterpret_cast<const char*>(field), n);
}

DeviceInfoTexts ReadDeviceInfoArea(const std::uint8_t* area) {
    using namespace frame;
    DeviceInfoTexts t;
    // The offsets are relative to kDeviceInfo because area points at that field. ssid2 starts at 0
    // and wpaKey5 spans 134 to 200, which is exactly kDeviceInfoSize.
    t.ssid2 = ReadTextField(area + (kSsid2 - kDeviceInfo), kSsid2Size);
    t.ssid5 = ReadTextField(area + (kSsid5 - kDeviceInfo), kSsid5Size);
    t.wpaKey2 = ReadTextField(area + (kWpaKey2 - kDeviceInfo), kWpaKey2Size);
    t.wpaKey5 = ReadTextField(area + (kWpaKey5 - kDeviceInfo), kWpaKey5Size);
    return t;
}

DeviceInfoTexts ReadDeviceInfo(const TransmitFrame& f) {
    return ReadDeviceInfoArea(f.bytes + frame::kDeviceInfo);
}
