// The container's message queues and the factory that makes messages and
// queues. Queues accept concurrent Push and Pop from any threads.
// Slot order is binding.
#pragma once

#include <cstdint>

#include "known.h"
#include "message.h"

class IMsgQueue {
public:
    // Blocks up to `timeoutMs` for a message; null after the time-out or when
    // a null message was taken. The tag pushed with the message lands in *tag.
    virtual IEsbMessage* Pop(int32_t timeoutMs, uint64_t* tag) noexcept = 0;
    // Stores the message (null allowed: it wakes a popper). 0 when accepted;
    // on any other result the pusher keeps the message.
    virtual int32_t Push(IEsbMessage* message, uint64_t tag) noexcept = 0;
    virtual int32_t Count() noexcept = 0;
    virtual int32_t MaxCount() noexcept = 0;
    virtual void SetMaxWaiting(int32_t maxWaiting) noexcept = 0;
    virtual void SetMaxDelay(int32_t maxDelay) noexcept = 0;
    virtual int32_t DealtCount() noexcept = 0;

protected:
    ~IMsgQueue() = default;
};

class IEsbMessageFactory : public IKnown {
public:
    // A new message owned by the caller, or null.
    virtual IEsbMessage* NewMessage() noexcept = 0;
    // A new queue, handed back with FreeQueue; null when none can be made.
    virtual IMsgQueue* NewQueue() noexcept = 0;
    virtual void FreeQueue(IMsgQueue* queue) noexcept = 0;

protected:
    ~IEsbMessageFactory() = default;
};
