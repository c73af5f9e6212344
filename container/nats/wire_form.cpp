/*
 * Converts a message to a MessagePack array of version, items and notes, and back. Encode first
 * collects and checks everything the message holds, then packs it. Decode gets an empty message
 * from the factory, unpacks the payload under size and depth limits, and fills the message part by
 * part. The decoding helpers throw SDecodeFailure at the first broken rule; Decode alone catches
 * it, releases the half-filled message and returns the error.
 */
#include "container/nats/wire_form.h"

#include <algorithm>
#include <iterator>
#include <msgpack.hpp>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace container {

namespace {

constexpr uint32_t kTopLevelFields = 3;  // version, items, notes
constexpr uint32_t kPairFields = 2;      // [tag, values] and [index, value]
constexpr uint32_t kMaxDepth = 5;        // top, items, item, values, value

// Appends packed bytes to a string that keeps its capacity between calls.
struct SStringSink {
    // A reference, so the string must outlive the sink and the packer that writes through it.
    std::string& out;
    void write(const char* data, size_t size) { out.append(data, size); }
};

// What the unpacker may allocate for one payload: no container larger than a
// message can hold, nothing nested deeper than the layout.
msgpack::unpack_limit PayloadLimit() {
    // One array limit serves all levels, so it has to be the largest of them. An array too long
    // for its own place can still be unpacked, and the decoding functions check each against its
    // own bound.
    const size_t widest = std::max<size_t>(
        {CMessage::kItemCapacity, CItem::kValueCapacity, CWireForm::kMaxNotes, kTopLevelFields, kPairFields});
    // The two zeros are the limits for maps and ext values, which the layout does not use: one
    // with any content stops the unpacking.
    return msgpack::unpack_limit(widest, 0, CWireForm::kMaxNoteLength, CWireForm::kMaxNoteLength, 0, kMaxDepth);
}

struct SDecodeFailure {
    WireError error;
};

void Require(bool condition, WireError error) {
    if (!condition) {
        throw SDecodeFailure{error};
    }
}

// Without a `size` any length passes, and the caller has to check it. The reference points into
// the unpacked object and is good only as long as its handle lives.
const msgpack::object_array& ArrayOf(const msgpack::object& object, std::optional<uint32_t> size) {
    Require(object.type == msgpack::type::ARRAY, WireError::kMalformed);
    Require(!size || object.via.array.size == *size, WireError::kMalformed);
    return object.via.array;
}

// MessagePack keeps non-negative integers as unsigned 64-bit, so one above INT64_MAX has to be
// refused before the cast. Any other type, such as a float or a boolean, is malformed.
int64_t IntegerOf(const msgpack::object& object) {
    if (object.type == msgpack::type::POSITIVE_INTEGER) {
        Require(object.via.u64 <= static_cast<uint64_t>(INT64_MAX), WireError::kOutOfRange);
        return static_cast<int64_t>(object.via.u64);
    }
    Require(object.type == msgpack::type::NEGATIVE_INTEGER, WireError::kMalformed);
    return object.via.i64;
}

// Compares in 64 bits before narrowing: 4294967296 cast first would become 0 and pass. The
// caller's bounds must themselves fit int32_t.
int32_t InRange(int64_t value, int64_t low, int64_t high) {
    Require(value >= low && value <= high, WireError::kOutOfRange);
    return static_cast<int32_t>(value);
}

bool IsText(const msgpack::object& object) {
    return object.type == msgpack::type::BIN || object.type == msgpack::type::STR;
}

// A bin or str as the C text the message keeps, bytes unchanged (a str is
// not checked for UTF-8): no NUL inside, at most `maxLength` bytes.
std::string TextOf(const msgpack::object& object, size_t maxLength) {
    Require(IsText(object), WireError::kMalformed);
    const std::string text = object.type == msgpack::type::BIN ? std::string(object.via.bin.ptr, object.via.bin.size)
                                                               : std::string(object.via.str.ptr, object.via.str.size);
    // The text is passed on as a C string, which would end at the first NUL, so one inside is
    // refused instead of cutting the text short.
    Require(text.size() <= maxLength && text.find('\0') == std::string::npos, WireError::kOutOfRange);
    return text;
}

// Reads one [index, value] pair. The wire type alone decides whether the value is stored as text
// or as a number, and an index that the item already has makes the payload malformed.
void DecodeValue(const msgpack::object& object, CItem& item) {
    const msgpack::object_array& pair = ArrayOf(object, kPairFields);
    const int32_t index = InRange(IntegerOf(pair.ptr[0]), 0, CWireForm::kMaxIndex);
    Require(!item.Has(index), WireError::kMalformed);
    const msgpack::object& value = pair.ptr[1];
    int32_t stored = 0;
    if (IsText(value)) {
        // The temporary string lives until the end of this statement, so the pointer holds during
        // the call.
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
        // Has to come before Item(tag): a tag that occurs twice is refused, not merged into the
        // first item.
        Require(message.FindItem(tag) == nullptr, WireError::kMalformed);
        CItem& item = message.Item(tag);
        const msgpack::object_array& values = ArrayOf(pair.ptr[1], std::nullopt);
        Require(values.size <= CItem::kValueCapacity, WireError::kOutOfRange);
        for (uint32_t v = 0; v < values.size; ++v) {
            DecodeValue(values.ptr[v], item);
        }
    }
}

void DecodeNotes(const msgpack::object& object, CMessage& message, size_t maxNotes) {
    const msgpack::object_array& notes = ArrayOf(object, std::nullopt);
    Require(notes.size <= CWireForm::kMaxNotes, WireError::kOutOfRange);
    // The form's own limit is checked first, then this reader's. With `maxNotes` 5, six notes are
    // kTooManyNotes, but more than kMaxNotes are kOutOfRange whatever the reader takes.
    Require(notes.size <= maxNotes, WireError::kTooManyNotes);
    for (uint32_t i = 0; i < notes.size; ++i) {
        Require(message.AddTrace(TextOf(notes.ptr[i], CWireForm::kMaxNoteLength).c_str()) == 0, WireError::kOutOfRange);
    }
}

// Unpacks the payload, then fills `message` in wire order. A failure can come after some items are
// stored, so the message is of use only when nothing was thrown.
void DecodeInto(const char* data, size_t size, CMessage& message, size_t maxNotes) {
    size_t offset = 0;
    msgpack::object_handle handle;
    try {
        handle = msgpack::unpack(data, size, offset, nullptr, nullptr, PayloadLimit());
    } catch (const msgpack::insufficient_bytes&) {
        throw SDecodeFailure{WireError::kTruncated};
    } catch (const msgpack::array_size_overflow&) {
        // Longer than any array or text of the layout: more than a message
        // keeps, as a shorter excess is found after unpacking.
        throw SDecodeFailure{WireError::kOutOfRange};
    } catch (const msgpack::bin_size_overflow&) {
        throw SDecodeFailure{WireError::kOutOfRange};
    } catch (const msgpack::str_size_overflow&) {
        throw SDecodeFailure{WireError::kOutOfRange};
    } catch (const msgpack::unpack_error&) {
        // The exceptions named above derive from unpack_error, so this handler has to stay last.
        // It gets the rest: invalid bytes, a map or ext with content, or nesting beyond kMaxDepth.
        throw SDecodeFailure{WireError::kMalformed};
    }
    // The unpacker stops after one complete object; bytes left behind it make the payload
    // malformed.
    Require(offset == size, WireError::kMalformed);
    const msgpack::object_array& top = ArrayOf(handle.get(), kTopLevelFields);
    // Checked before the items, so a payload of another version is refused while the message is
    // still empty.
    Require(IntegerOf(top.ptr[0]) == CWireForm::kLayoutVersion, WireError::kMalformed);
    DecodeItems(top.ptr[1], message);
    DecodeNotes(top.ptr[2], message, maxNotes);
}

// The values of one item in index order, as the packer writes them.
struct SValueView {
    int32_t index;
    // Set for an integer value; when empty, the value is `text`, which may itself be empty.
    std::optional<int32_t> number;
    std::string text;
};

// Empty when the item holds a value at an index outside the range.
std::optional<std::vector<SValueView>> ValuesOf(const CItem& item) {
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
    // The loop sees only indexes 0 to kMaxIndex, so a value elsewhere shows as a difference in
    // count: with values at 0 and kMaxIndex + 1 it finds one of two.
    if (values.size() != item.ValueCount()) {
        return std::nullopt;
    }
    return values;
}

// The items in tag order with their values; empty when the message holds
// anything the form does not carry.
std::optional<std::vector<std::pair<int32_t, std::vector<SValueView>>>> ItemsOf(const CMessage& message) {
    std::vector<std::pair<int32_t, std::vector<SValueView>>> items;
    // Asks for every possible tag, which gives the tag order without sorting, at the cost of
    // kMaxTag + 1 lookups for each message.
    for (int32_t tag = 0; tag <= CWireForm::kMaxTag; ++tag) {
        if (const CItem* item = message.FindItem(tag)) {
            std::optional<std::vector<SValueView>> values = ValuesOf(*item);
            if (!values) {
                return std::nullopt;
            }
            items.emplace_back(tag, std::move(*values));
        }
    }
    // The same test as for values: an item with a tag outside the range is missing from the list,
    // and the message is refused instead of losing it silently.
    if (items.size() != message.ItemCount()) {
        return std::nullopt;
    }
    return items;
}

bool NotesFit(const std::vector<std::string>& notes) {
    return notes.size() <= CWireForm::kMaxNotes && std::all_of(notes.begin(), notes.end(), [](const std::string& note) {
               return note.size() <= CWireForm::kMaxNoteLength;
           });
}

// The words for each error, in the enum's order.
struct SErrorWords {
    const char* name;
    const char* text;
};
constexpr SErrorWords kErrorWords[] = {
    {"none", "no error"},
    {"too-large", "payload too large"},
    {"truncated", "payload truncated"},
    {"malformed", "payload malformed"},
    {"out-of-range", "payload holds more than a message can keep"},
    {"no-message", "no message from the factory"},
    {"too-many-notes", "payload carries more trace notes than this reader takes"},
};
constexpr SErrorWords kUnknownError = {"unknown", "unknown error"};
// Catches a missing row, not two rows in the wrong order. It names the last error, so an error
// added behind kTooManyNotes has to take its place here.
static_assert(std::size(kErrorWords) == static_cast<size_t>(WireError::kTooManyNotes) + 1, "one entry per error");

const SErrorWords& WordsOf(WireError error) noexcept {
    const auto index = static_cast<size_t>(error);
    // A value outside the enum gets the unknown words instead of reading past the table.
    return index < std::size(kErrorWords) ? kErrorWords[index] : kUnknownError;
}

}  // namespace

const char* WireErrorText(WireError error) noexcept {
    return WordsOf(error).text;
}

const char* WireErrorName(WireError error) noexcept {
    return WordsOf(error).name;
}

// Returns false when the message does not fit the form, the result exceeds kMaxPayload, or memory
// runs out. `out` keeps its old content if the message is refused before packing; after that it
// may hold a partial or oversized payload, so use it only on true.
bool CWireForm::Encode(const CMessage& message, std::string& out) noexcept {
    try {
        // Collected before anything is written, because each array's length is packed ahead of its
        // elements.
        const auto items = ItemsOf(message);
        const std::vector<std::string> notes = message.Notes();
        if (!items || !NotesFit(notes)) {
            return false;
        }
        out.clear();
        SStringSink sink{out};
        msgpack::packer<SStringSink> packer(sink);
        packer.pack_array(kTopLevelFields);
        packer.pack_uint32(kLayoutVersion);
        packer.pack_array(static_cast<uint32_t>(items->size()));
        for (const auto& [tag, values] : *items) {
            packer.pack_array(kPairFields);
            packer.pack_int32(tag);
            packer.pack_array(static_cast<uint32_t>(values.size()));
            for (const SValueView& value : values) {
                packer.pack_array(kPairFields);
                packer.pack_int32(value.index);
                if (value.number) {
                    packer.pack_int32(*value.number);
                } else {
                    // Text goes out as bin, not str, since its bytes need not be UTF-8. The header
                    // announces the size, and the body must follow with exactly that many bytes.
                    packer.pack_bin(static_cast<uint32_t>(value.text.size()));
                    packer.pack_bin_body(value.text.data(), static_cast<uint32_t>(value.text.size()));
                }
            }
        }
        packer.pack_array(static_cast<uint32_t>(notes.size()));
        for (const std::string& note : notes) {
            packer.pack_bin(static_cast<uint32_t>(note.size()));
            packer.pack_bin_body(note.data(), static_cast<uint32_t>(note.size()));
        }
        // The decoder's limit: 64 notes of 4096 bytes alone come close to it.
        return out.size() <= kMaxPayload;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

CWireForm::SDecoded CWireForm::Decode(const char* data, size_t size, CMessageFactory& factory,
                                      size_t maxNotes) noexcept {
    // Comes first, so an oversized payload costs neither a message nor any unpacking.
    if (size > kMaxPayload) {
        return {nullptr, WireError::kTooLarge};
    }
    IEsbMessage* made = factory.NewMessage();
    CMessage* message = CMessage::From(made);
    // From can give null although the factory made a message; that one is released here, since
    // nobody else would do it.
    if (message == nullptr) {
        if (made != nullptr) {
            made->Release();
        }
        return {nullptr, WireError::kNoMessage};
    }
    WireError error = WireError::kNone;
    try {
        DecodeInto(data, size, *message, maxNotes);
    } catch (const SDecodeFailure& failure) {
        error = failure.error;
    } catch (const msgpack::type_error&) {
        error = WireError::kMalformed;
    } catch (const std::length_error&) {
        error = WireError::kOutOfRange;
    } catch (const std::bad_alloc&) {
        // Running out of memory has no error of its own and is reported as kNoMessage.
        error = WireError::kNoMessage;
    }
    if (error != WireError::kNone) {
        // Gives back the partly filled message, so a caller that gets an error has nothing to
        // release.
        message->Release();
        return {nullptr, error};
    }
    // The message passes to the caller with the reference the factory gave, and the caller has to
    // release it.
    return {message, WireError::kNone};
}

}  // namespace container
