// CWireForm: a container message as bytes, for routers that carry messages
// between processes. The form is MessagePack: an array of the layout version,
// the items and the trace notes. Each item is [tag, values], each value
// [index, integer] or [index, bytes]; texts and notes are written as byte
// strings (bin), so code page 936 texts arrive byte for byte, and read as
// bin or str, since writers in other languages default to str.
// docs/wire-format.md describes the form for writers in other languages.
//
// The message gives no list of its items, so the encoder reads the range the
// container's messages use: items tagged 0 to kMaxTag with values at indexes
// 0 to kMaxIndex. A message holding anything outside that range, or more or
// longer notes than the decoder takes, is not encoded at all: a form the far
// side would refuse, or one missing part of the message, is never sent.
//
// Decoding is strict: a payload that is too large, truncated, malformed, has
// bytes after its end, or holds more than a message can keep gives an error
// and no message. Stateless; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/message.h"
#include "container/message_factory.h"

namespace container {

enum class WireError {
    kNone,
    kTooLarge,      // longer than kMaxPayload
    kTruncated,     // ends inside a value
    kMalformed,     // not the layout: wrong types, sizes, duplicates, trailing bytes
    kOutOfRange,    // a tag, index, text or note the message cannot hold
    kNoMessage,     // the factory made no message
    kTooManyNotes,  // more trace notes than the reader takes (Decode's maxNotes)
};

// A short English text naming the error, for logs and reports.
const char* WireErrorText(WireError error) noexcept;
// A stable lower-case token naming the error ("malformed"), for the error
// reply a responder sends and for programs that read it.
const char* WireErrorName(WireError error) noexcept;

class CWireForm {
public:
    static constexpr uint32_t kLayoutVersion = 1;
    static constexpr size_t kMaxPayload = 256 * 1024;
    static constexpr int32_t kMaxTag = 255;
    static constexpr int32_t kMaxIndex = 63;
    static constexpr size_t kMaxNotes = 64;
    static constexpr size_t kMaxNoteLength = 4096;

    struct SDecoded {
        IEsbMessage* message;  // owned by the caller; null on error
        WireError error;
    };

    // Replaces `out` with the message's form; false (out unspecified) when
    // memory ran out or the message holds what the form does not carry (see
    // above), or its form would exceed kMaxPayload. The message is only read.
    static bool Encode(const CMessage& message, std::string& out) noexcept;
    // A new message from the factory holding what the payload describes;
    // kTooManyNotes, before any note is copied, when it carries more than
    // `maxNotes` trace notes.
    static SDecoded Decode(const char* data, size_t size, CMessageFactory& factory,
                           size_t maxNotes = kMaxNotes) noexcept;
};

}  // namespace container
