// A message of the container and its items. Messages are owned by whoever
// holds them; `Release` destroys one. Item values are indexed (routing item
// 100: value 1 server key, value 2 channel name, value 3 send ID).
// Slot order is binding.
#pragma once

#include <cstdint>

#include "known.h"

class IEsbItem {
public:
    virtual int32_t GetInt(int32_t index) noexcept = 0;
    virtual int32_t SetString(const char* text, int32_t index) noexcept = 0;
    virtual int32_t SetInt(int32_t value, int32_t index) noexcept = 0;

protected:
    ~IEsbItem() = default;
};

class IEsbMessage : public IKnown {
public:
    // The item with this tag, or null when the message cannot give one.
    virtual IEsbItem* GetItem(int32_t tag) noexcept = 0;
    virtual int32_t ProbeItem(int32_t value) noexcept = 0;
    virtual int32_t Prepare(int32_t kind, int32_t variant) noexcept = 0;
    // Appends a trace note that travels with the message.
    virtual int32_t AddTrace(const char* note) noexcept = 0;

protected:
    ~IEsbMessage() = default;
};
