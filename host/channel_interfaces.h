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
    // Lifecycle events: 1 start, 2 stop, 3 destroy, 4 reserved.
    virtual int32_t Notify(int32_t event, int32_t arg1, int32_t arg2) noexcept = 0;

protected:
    ~IManager() = default;
};
