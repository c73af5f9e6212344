// The callback interface of a business plug-in. Slot order is binding.
#pragma once

#include <cstdint>

#include "known.h"
#include "message.h"

class IBizPlugin : public IKnown {
public:
    // Takes ownership of an answer. May run on several worker threads at once.
    virtual int32_t OnReceive(IEsbMessage* message) noexcept = 0;
    virtual const char* GetName() noexcept = 0;

protected:
    ~IBizPlugin() = default;
};
