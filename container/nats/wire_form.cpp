#include "container/nats/wire_form.h"

#include <algorithm>
#include <msgpack.hpp>
#include <new>
#include <stdexcept>
#include <optional>
#include <vector>

namespace container {

namespace {

constexpr uint32_t kTopLevelFields = 3;  // version, items, notes
constexpr uint32_t kPairFields = 2;      // [tag, values] and [index, value]
constexpr uint32_t kMaxDepth = 5;        // top, items, item, values, value

// Appends packed bytes to a string that keeps its capacity between calls.
struct SStringSink {
    std::string& out;
    void write(const char* data, size_t size) { out.append(data, size); }
};

// What the unpacker may allocate for one payload: no container larger than a
// message can hold, nothing nested deeper than the layout.
msgpack::unpack_limit PayloadLimit() {
    const size_t widest = std::max<size_t>(
        {CMessage::kItemCapacity, CItem::kValueCapacity, CWireForm::kMaxNotes, kTopLevelFields, kPairFields});
    return msgpack::unpack_limit(widest, 0, 0, CWireForm::kMaxNoteLength, 0, kMaxDepth);
}

struct SDecodeFailure {
    WireError error;
};

void Require(bool condition, WireError error) {
    if (!condition) {
        throw SDecodeFailure{error};
    }
}

const msgpack::object_array& ArrayOf(const msgpack::object& object, std::optional<uint32_t> size) {
    Require(object.type == msgpack::type::ARRAY, WireError::kMalformed);
    Require(!size || object.via.array.size == *size, WireError::kMalformed);
    return object.via.array;
}

int64_t IntegerOf(const msgpack::object& object) {
    if (object.type == msgpack::type::POSITIVE_INTEGER) {
        Require(object.via.u64 <= static_cast<uint64_t>(INT64_MAX), WireError::kOutOfRange);
        return static_cast<int64_t>(object.via.u64);
    }
    Require(object.type == msgpack::type::NEGATIVE_INTEGER, WireError::kMalformed);
    return object.via.i64;
}

int32_t InRange(int64_t value, int64_t low, int64_t high) {
    Require(value >= low && value <= high, WireError::kOutOfRange);
    return static_cast<int32_t>(value);
}

// A byte string as the C text the message keeps: no NUL inside, at most
// `maxLength` bytes.
std::string TextOf(const msgpack::object& object, size_t maxLength) {
    Require(object.type == msgpack::type::BIN, WireError::kMalformed);
    const std::string text(object.via.bin.ptr, object.via.bin.size);
    Require(text.size() <= maxLength && text.find('\0') == std::string::npos, WireError::kOutOfRange);
    return text;
}

void DecodeValue(const msgpack::object& object, CItem& item) {
    const msgpack::object_array& pair = ArrayOf(object, kPairFields);
    const int32_t index = InRange(IntegerOf(pair.ptr[0]), 0, CWireForm::kMaxIndex);
    Require(!item.Has(index), WireError::kMalformed);
    const msgpack::object& value = pair.ptr[1];
    int32_t stored = 0;
    if (value.type == msgpack::type::BIN) {
        stored = item.SetString(TextOf(value, CItem::kMaxTextLength).c_str(), index);
    } else {
        stored = item.SetInt(InRange(IntegerOf(value), INT32_MIN, INT32_MAX), index);
    }
    Require(stored == 0, WireError::kOutOfRange);
}

void DecodeItems(const msgpack::object& object, CMessage& message) {
    const msgpack::object_array& items = ArrayOf(object, std::nullopt);
    Require(items.size <= CMessage::kItemCapacity, WireError::kOutOfRange);
    for (uint32_t i = 0; i < items.size; ++i) {
        const msgpack::object_array& pair = ArrayOf(items.ptr[i], kPairFields);
        const int32_t tag = InRange(IntegerOf(pair.ptr[0]), 0, CWireForm::kMaxTag);
        Require(message.FindItem(tag) == nullptr, WireError::kMalformed);
        CItem& item = message.Item(tag);
        const msgpack::object_array& values = ArrayOf(pair.ptr[1], std::nullopt);
        Require(values.size <= CItem::kValueCapacity, WireError::kOutOfRange);
        for (uint32_t v = 0; v < values.size; ++v) {
            DecodeValue(values.ptr[v], item);
        }
    }
}

void DecodeNotes(const msgpack::object& object, CMessage& message) {
    const msgpack::object_array& notes = ArrayOf(object, std::nullopt);
    Require(notes.size <= CWireForm::kMaxNotes, WireError::kOutOfRange);
    for (uint32_t i = 0; i < notes.size; ++i) {
        Require(message.AddTrace(TextOf(notes.ptr[i], CWireForm::kMaxNoteLength).c_str()) == 0, WireError::kOutOfRange);
    }
}

void DecodeInto(const char* data, size_t size, CMessage& message) {
    size_t offset = 0;
    msgpack::object_handle handle;
    try {
        handle = msgpack::unpack(data, size, offset, nullptr, nullptr, PayloadLimit());
    } catch (const msgpack::insufficient_bytes&) {
        throw SDecodeFailure{WireError::kTruncated};
    } catch (const msgpack::unpack_error&) {
        throw SDecodeFailure{WireError::kMalformed};
    }
    Require(offset == size, WireError::kMalformed);
    const msgpack::object_array& top = ArrayOf(handle.get(), kTopLevelFields);
    Require(IntegerOf(top.ptr[0]) == CWireForm::kLayoutVersion, WireError::kMalformed);
    DecodeItems(top.ptr[1], message);
    DecodeNotes(top.ptr[2], message);
}

// The values of one item in index order, as the packer writes them.
struct SValueView {
    int32_t index;
    std::optional<int32_t> number;
    std::string text;
};

std::vector<SValueView> ValuesOf(const CItem& item) {
    std::vector<SValueView> values;
    for (int32_t index = 0; index <= CWireForm::kMaxIndex; ++index) {
        if (!item.Has(index)) {
            continue;
        }
        if (std::optional<int32_t> number = item.FindInt(index)) {
            values.push_back({index, number, {}});
        } else {
            values.push_back({index, std::nullopt, item.GetString(index).value_or("")});
        }
    }
    return values;
}

}  // namespace

const char* WireErrorText(WireError error) noexcept {
    switch (error) {
        case WireError::kNone:
            return "no error";
        case WireError::kTooLarge:
            return "payload too large";
        case WireError::kTruncated:
            return "payload truncated";
        case WireError::kMalformed:
            return "payload malformed";
        case WireError::kOutOfRange:
            return "payload holds more than a message can keep";
        case WireError::kNoMessage:
            return "no message from the factory";
    }
    return "unknown error";
}

bool CWireForm::Encode(const CMessage& message, std::string& out) noexcept {
    try {
        out.clear();
        SStringSink sink{out};
        msgpack::packer<SStringSink> packer(sink);
        std::vector<std::pair<int32_t, const CItem*>> items;
        for (int32_t tag = 0; tag <= kMaxTag; ++tag) {
            if (const CItem* item = message.FindItem(tag)) {
                items.emplace_back(tag, item);
            }
        }
        packer.pack_array(kTopLevelFields);
        packer.pack_uint32(kLayoutVersion);
        packer.pack_array(static_cast<uint32_t>(items.size()));
        for (const auto& [tag, item] : items) {
            const std::vector<SValueView> values = ValuesOf(*item);
            packer.pack_array(kPairFields);
            packer.pack_int32(tag);
            packer.pack_array(static_cast<uint32_t>(values.size()));
            for (const SValueView& value : values) {
                packer.pack_array(kPairFields);
                packer.pack_int32(value.index);
                if (value.number) {
                    packer.pack_int32(*value.number);
                } else {
                    packer.pack_bin(static_cast<uint32_t>(value.text.size()));
                    packer.pack_bin_body(value.text.data(), static_cast<uint32_t>(value.text.size()));
                }
            }
        }
        const std::vector<std::string> notes = message.Notes();
        packer.pack_array(static_cast<uint32_t>(notes.size()));
        for (const std::string& note : notes) {
            packer.pack_bin(static_cast<uint32_t>(note.size()));
            packer.pack_bin_body(note.data(), static_cast<uint32_t>(note.size()));
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

CWireForm::SDecoded CWireForm::Decode(const char* data, size_t size, CMessageFactory& factory) noexcept {
    if (size > kMaxPayload) {
        return {nullptr, WireError::kTooLarge};
    }
    IEsbMessage* made = factory.NewMessage();
    CMessage* message = CMessage::From(made);
    if (message == nullptr) {
        if (made != nullptr) {
            made->Release();
        }
        return {nullptr, WireError::kNoMessage};
    }
    WireError error = WireError::kNone;
    try {
        DecodeInto(data, size, *message);
    } catch (const SDecodeFailure& failure) {
        error = failure.error;
    } catch (const msgpack::type_error&) {
        error = WireError::kMalformed;
    } catch (const std::length_error&) {
        error = WireError::kOutOfRange;
    } catch (const std::bad_alloc&) {
        error = WireError::kNoMessage;
    }
    if (error != WireError::kNone) {
        message->Release();
        return {nullptr, error};
    }
    return {message, WireError::kNone};
}

}  // namespace container
