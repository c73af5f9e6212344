// The four facets through which the container and business plug-ins reach a
// channel. Facets do not count references: AddRef and Release answer 1,
// except Release on the channel itself, which destroys it.
// Slot order is binding.
#pragma once

#include <cstdint>

#include "biz_plugin.h"
#include "known.h"
#include "management.h"
#include "message.h"

namespace qv {

// What IMessageService::GetStatus answers. Sending is allowed only at
// STATUS_READY; the status never moves back from STATUS_READY.
inline constexpr int32_t STATUS_CREATED = 0;   // built, not started
inline constexpr int32_t STATUS_STARTING = 3;  // OnStart is registering with the router
inline constexpr int32_t STATUS_STARTED = 5;   // workers run, router has not answered yet
inline constexpr int32_t STATUS_READY = 7;     // the router answered the registration

// What IMessageService::PushMsg answers.
inline constexpr int32_t kPushTaken = 0;     // queued: the channel owns the message
inline constexpr int32_t kPushNotTaken = 1;  // no queue for it: the router keeps it

// What IBizChannel::ASYSend answers; on anything but kAsySent the caller
// keeps its message.
inline constexpr int32_t kAsySent = 0;            // the router took it
inline constexpr int32_t kAsyNullMessage = 1;     // no message given
inline constexpr int32_t kAsyRouterRefused = -1;  // the router refused it
inline constexpr int32_t kAsyNotAsyncId = -3;     // not a plug-in's registered send ID
inline constexpr int32_t kAsyNotReady = -4;       // the channel is not ready

// The largest send-ID pool ("max_capacity"): the slot index a send ID
// carries has 13 bits and 0 is never handed out.
inline constexpr int32_t kMaxSendIdCapacity = 8191;

// The lifecycle events of IManager::Notify.
inline constexpr int32_t kEventStart = 1;
inline constexpr int32_t kEventStop = 2;
inline constexpr int32_t kEventDestroy = 3;
inline constexpr int32_t kEventReserved = 4;

}  // namespace qv

class IMessageService : public IKnown {
public:
    // The router hands over a message; 0 when queued (the channel owns it),
    // otherwise the router keeps it.
    virtual int32_t PushMsg(IEsbMessage* message, uint64_t tag) noexcept = 0;
    virtual int32_t Reserved1(void* reserved) noexcept = 0;
    virtual int32_t Reserved2(void* reserved) noexcept = 0;
    virtual int32_t Reserved3() noexcept = 0;
    virtual const char* GetName() noexcept = 0;
    virtual void SetName(const char* name) noexcept = 0;
    virtual int32_t GetStatus() noexcept = 0;
    virtual int32_t OnStatusStarted() noexcept = 0;
    virtual int32_t OnStatusReady() noexcept = 0;

protected:
    ~IMessageService() = default;
};

class IBizChannel : public IKnown {
public:
    // The plug-in's send ID, or 0 when it could not be registered.
    virtual int32_t RegisterBiz(IBizPlugin* plugin) noexcept = 0;
    virtual bool UnregisterBiz(int32_t sendId) noexcept = 0;
    // The answer (owned by the caller), or null. *sent tells whether the
    // router took the request: false means the caller still owns it.
    virtual IEsbMessage* SYNSendRecvMsg(IEsbMessage* request, bool* sent, int32_t timeoutMs) noexcept = 0;
    // 0 when the router took the message; otherwise the caller keeps it.
    virtual int32_t ASYSend(IEsbMessage* message, int32_t sendId) noexcept = 0;

protected:
    ~IBizChannel() = default;
};

class IIoC : public IKnown {
public:
    virtual int32_t SetConfig(const char* name, IKnown* node) noexcept = 0;
    virtual int32_t SetDependService(const char* id, IKnown* service) noexcept = 0;

protected:
    ~IIoC() = default;
};

class IManager : public IKnown {
public:
    virtual int32_t DoFunction(IMgrRequest* request, IMgrResponse* response) noexcept = 0;
    virtual int32_t Reserved(void* reserved) noexcept = 0;
    // Lifecycle events: qv::kEventStart, kEventStop, kEventDestroy, kEventReserved.
    virtual int32_t Notify(int32_t event, int32_t arg1, int32_t arg2) noexcept = 0;

protected:
    ~IManager() = default;
};
