// The container services the channel calls: router, log, trace writer and
// configuration nodes. Slot order is binding.
#pragma once

#include <cstdint>

#include "known.h"
#include "message.h"

class IMessageService;

namespace qv {

// What IRouter::SendMsg answers.
inline constexpr int32_t kRouterAccepted = 0;  // the router took the message and owns it
inline constexpr int32_t kRouterRefused = 1;   // the sender keeps it

}  // namespace qv

class IRouter : public IKnown {
public:
    // 0: the router took the message and owns it; otherwise the sender keeps it.
    virtual int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept = 0;

protected:
    ~IRouter() = default;
};

class ILogService : public IKnown {
public:
    virtual void Log(const char* where, int32_t code, const char* text) noexcept = 0;

protected:
    ~ILogService() = default;
};

class ITraceWriter : public IKnown {
public:
    // Records the message under a label of `length` characters. Called from
    // many threads at once; the channel ignores the result.
    virtual int32_t Write(IEsbMessage* message, const char* label, int32_t length) noexcept = 0;

protected:
    ~ITraceWriter() = default;
};

class ICfgNode : public IKnown {
public:
    // The named child node, or null. The node stays owned by the container.
    virtual ICfgNode* Child(const char* name) noexcept = 0;
    // The named attribute's text, or null.
    virtual const char* Attr(const char* name) noexcept = 0;

protected:
    ~ICfgNode() = default;
};
