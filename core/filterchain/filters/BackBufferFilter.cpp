#include "core/filterchain/filters/BackBufferFilter.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/Buffer.h"
#include "core/filterchain/BufferFactory.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

namespace {

constexpr char backBufferStreamTypeName[] = "streamType";
constexpr char backBufferNumBuffersName[] = "numBuffers";
constexpr int backBufferParameterCount = 2;

// One slot of the ring: an owned blob or a buffer.
struct BackBufferSlot {
    std::variant<BinaryDataObject, std::shared_ptr<Buffer>> value;
};

// The device the slots of a stream live on, chosen from the stored device types.
DeviceType slotDeviceFor(EnumFlags<DeviceType> devices) {
    if (devices.contains(DeviceType::cpu)) return DeviceType::cpu;
    if (devices.contains(DeviceType::gpuOpencl) || devices.contains(DeviceType::cpuOpencl)) {
        return DeviceType::gpuOpencl;
    }
    if (devices.contains(DeviceType::gpuOpengl)) return DeviceType::gpuOpengl;
    return DeviceType::undefined;
}

bool isBinaryStream(EnumFlags<DataType> dataTypes) { return dataTypes.contains(DataType::fff); }

// Copies the blob into the slot's own bytes, taking the blob's size (memory is reused while
// the size stays), and the blob's identity: what the ring hands on keeps its frame's index and
// time stamp, which the filters after it load frames with, instead of the slot's.
void copyBlobInto(BinaryDataObject& slot, BinaryDataObject const& blob) {
    auto const bytes = blob.getBytes();
    if (slot.getOwnedBytes().size() != bytes.size()) {
        slot = BinaryDataObject(std::vector<std::uint8_t>(bytes.size()));
    }
    if (!bytes.empty()) std::memcpy(slot.getOwnedBytes().data(), bytes.data(), bytes.size());
    slot.setFrameId(blob.getFrameId());
}

}  // namespace

struct BackBufferFilter::Impl {
    EnumFlags<DeviceType> storedDevices;
    EnumFlags<DataType> storedDataTypes;
    std::vector<BackBufferSlot> slots;
    // The slot the next delivery reads: the one at the write index once an update has
    // advanced it; null when there are no slots, or none at that index.
    BackBufferSlot* current = nullptr;

    // Makes count slots for the object on a stream of the given kind, on the device of the
    // stored device types; stops at the first buffer the factory does not give, or when
    // memory runs out.
    void makeSlots(Object const& object, bool binary, int count) {
        DeviceType const device = slotDeviceFor(storedDevices);
        try {
            if (binary) {
                auto const size = dynamic_cast<BinaryDataObject const&>(object).getBytes().size();
                for (int i = 0; i < count; ++i) {
                    slots.push_back({BinaryDataObject(std::vector<std::uint8_t>(size))});
                }
                return;
            }
            if (device == DeviceType::undefined) return;
            auto const& buffer = dynamic_cast<Buffer const&>(object);
            for (int i = 0; i < count; ++i) {
                std::shared_ptr<Buffer> slot = BufferFactory::instance().create(device);
                if (!slot) return;
                // Zeroed: a slot is handed on before anything was copied into it, and must not
                // carry earlier contents of the heap downstream.
                (void)slot->create(buffer.width, buffer.height, buffer.pixelType, Buffer::Flag::zeroFill);
                slots.push_back({std::move(slot)});
            }
        } catch (std::bad_alloc const&) {
            // The slots made so far stay.
        }
    }
};

char const* BackBufferFilter::getInterfaceName() { return "BackBufferFilter"; }

Filter* BackBufferFilter::create() { return new BackBufferFilter(); }

BackBufferFilter::BackBufferFilter() : Impl_(std::make_unique<Impl>()) {
    setName(getInterfaceName());
    InputPin* const input = addInputPin("input", this, {}, {}, {});
    output_ = addOutputPin("output", this, {}, {}, {});
    input->forwardOnInactiveFilterTo(output_);
}

BackBufferFilter::~BackBufferFilter() = default;

char const* BackBufferFilter::getDescription() const {
    return "A back buffer filter that handles back buffering of incomming data";
}

void BackBufferFilter::release() { delete this; }

void BackBufferFilter::clearSlots() {
    Impl_->slots.clear();
    Impl_->current = nullptr;
    writeIndex_ = 0;
}

int BackBufferFilter::getParameterCount() const { return backBufferParameterCount; }

void BackBufferFilter::getParameter(int index, Parameter& parameter) const {
    switch (index) {
        case 0: {
            Pin const* input = getPin("input");
            if (input == nullptr) throw std::runtime_error("Missing input pin");
            parameter = Parameter(backBufferStreamTypeName, static_cast<unsigned int>(input->getDeviceTypes().value()));
            return;
        }
        case 1:
            parameter = Parameter(backBufferNumBuffersName, numBuffers_);
            return;
        default:
            throw std::out_of_range(
                fmt::format("Parameter index is out of range, must be within: [0, {})", backBufferParameterCount));
    }
}

void BackBufferFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    if (std::strcmp(name, backBufferStreamTypeName) == 0) return getParameter(0, parameter);
    if (std::strcmp(name, backBufferNumBuffersName) == 0) return getParameter(1, parameter);
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

void BackBufferFilter::setParameter(Parameter const& parameter) {
    char const* const name = parameter.getName();
    if (std::strcmp(name, backBufferNumBuffersName) == 0) {
        int const count = parameter.getAsInteger();
        if (count < 2 || count == numBuffers_) return;
        clearSlots();
        numBuffers_ = count;
        setDirty(true);
        return;
    }
    if (std::strcmp(name, backBufferStreamTypeName) != 0) {
        throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
    }
    auto const devices = EnumFlags<DeviceType>::fromValue(static_cast<int>(parameter.getAsUnsignedInteger()));
    if (Pin* input = getPin("input"); input != nullptr && input->getDeviceTypes() != devices) {
        clearSlots();
        input->setDeviceTypes(devices);
        setDirty(true);
    }
    if (output_->getDeviceTypes() != devices) {
        output_->setDeviceTypes(devices);
        setDirty(true);
    }
    if (Impl_->storedDevices != output_->getDeviceTypes()) {
        Impl_->storedDevices = output_->getDeviceTypes();
        setDirty(true);
    }
}

FilterResult BackBufferFilter::waitForFinish() { return {}; }

FilterResult BackBufferFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return detail::loggedFailure(this, errc::filterInactive);
    auto const devices = pin.getDeviceTypes();
    auto const dataTypes = pin.getDataType();
    bool const binary = isBinaryStream(dataTypes);
    bool const onDevice = devices.contains(DeviceType::cpu) || devices.contains(DeviceType::gpuOpengl) ||
                          devices.contains(DeviceType::gpuOpencl) || devices.contains(DeviceType::cpuOpencl);
    if (binary && !onDevice) return detail::loggedFailure(this, errc::invalidParameter);

    // The slots are kept while the stream stays: the same devices and the full count.
    auto& slots = Impl_->slots;
    bool const keep = Impl_->storedDevices == devices && slots.size() == static_cast<std::size_t>(numBuffers_) &&
                      !slots.empty();
    if (!keep) {
        clearSlots();
        Impl_->makeSlots(object, binary, numBuffers_);
    }
    Impl_->storedDevices = devices;
    Impl_->storedDataTypes = dataTypes;

    if (static_cast<std::size_t>(writeIndex_) < slots.size()) {
        BackBufferSlot& slot = slots[static_cast<std::size_t>(writeIndex_)];
        if (binary) {
            auto* const target = std::get_if<BinaryDataObject>(&slot.value);
            if (target == nullptr) throw std::logic_error("Bad variant access");
            copyBlobInto(*target, dynamic_cast<BinaryDataObject const&>(object));
        } else {
            auto* const target = std::get_if<std::shared_ptr<Buffer>>(&slot.value);
            if (target == nullptr) throw std::logic_error("Bad variant access");
            (*target)->assign(dynamic_cast<Buffer const&>(object));
        }
    }
    writeIndex_ = (writeIndex_ + 1) % numBuffers_;
    Impl_->current = static_cast<std::size_t>(writeIndex_) < slots.size() ? &slots[static_cast<std::size_t>(writeIndex_)]
                                                                          : nullptr;

    BackBufferSlot* current = Impl_->current;
    if (current == nullptr) throw std::logic_error("backbuffer is nullptr");
    if (auto* blob = std::get_if<BinaryDataObject>(&current->value)) return output_->deliverInline(*blob);
    return output_->deliverInline(*std::get<std::shared_ptr<Buffer>>(current->value));
}

}  // namespace quarn::filterChain
