// The vtable slot of every operation the container and the channel call on
// each other. A container built with another compiler reaches an operation
// only by its position, so an operation inserted or moved, or a destructor
// added, breaks it without any compile error. Each probe overrides every
// operation of one interface to note its own name; the test calls the slots
// by position, as such a container does, and checks who answered.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "host/biz_plugin.h"
#include "host/channel_interfaces.h"
#include "host/known.h"
#include "host/management.h"
#include "host/message.h"
#include "host/message_factory.h"
#include "host/os/os.h"
#include "host/services.h"

namespace {

// Both g++ and MinGW follow the Itanium C++ ABI, which gives a virtual
// destructor two slots (complete and deleting) where it is declared.
constexpr size_t kDestructorSlots = 2;

// A virtual destructor would take slots, and a different number of them on
// each compiler.
template <typename... Interfaces>
constexpr bool kNoVirtualDestructor = (!std::has_virtual_destructor_v<Interfaces> && ...);
static_assert(kNoVirtualDestructor<IKnown, IBizPlugin, IMessageService, IBizChannel, IIoC, IManager, IMgrRequest,
                                   IMgrResponse, IEsbItem, IEsbMessage, IMsgQueue, IEsbMessageFactory, IRouter,
                                   ILogService, ITraceWriter, ICfgNode>);

// Notes the name of the operation that ran last; the interface's own slots
// come first in the probe's vtable, as this class adds no virtual function.
template <typename Interface>
class CProbe : public Interface {
public:
    const char* m_last = nullptr;

protected:
    template <typename Result>
    Result Note(const char* name) noexcept {
        m_last = name;
        return Result();
    }
};

// An override of one operation that ignores its arguments and notes its name.
#define QV_PROBE(Result, Name, ...)                \
    Result Name(__VA_ARGS__) noexcept override {   \
        return this->template Note<Result>(#Name); \
    }

template <typename Interface>
class CKnownProbe : public CProbe<Interface> {
public:
    QV_PROBE(int32_t, QueryInterface, const char*, IKnown**)
    QV_PROBE(int32_t, AddRef)
    QV_PROBE(int32_t, Release)
};

class CBizPluginProbe : public CKnownProbe<IBizPlugin> {
public:
    QV_PROBE(int32_t, OnReceive, IEsbMessage*)
    QV_PROBE(const char*, GetName)
};

class CMessageServiceProbe : public CKnownProbe<IMessageService> {
public:
    QV_PROBE(int32_t, PushMsg, IEsbMessage*, uint64_t)
    QV_PROBE(int32_t, Reserved1, void*)
    QV_PROBE(int32_t, Reserved2, void*)
    QV_PROBE(int32_t, Reserved3)
    QV_PROBE(const char*, GetName)
    QV_PROBE(void, SetName, const char*)
    QV_PROBE(int32_t, GetStatus)
    QV_PROBE(int32_t, OnStatusStarted)
    QV_PROBE(int32_t, OnStatusReady)
};

class CBizChannelProbe : public CKnownProbe<IBizChannel> {
public:
    QV_PROBE(int32_t, RegisterBiz, IBizPlugin*)
    QV_PROBE(bool, UnregisterBiz, int32_t)
    QV_PROBE(IEsbMessage*, SYNSendRecvMsg, IEsbMessage*, bool*, int32_t)
    QV_PROBE(int32_t, ASYSend, IEsbMessage*, int32_t)
};

class CIoCProbe : public CKnownProbe<IIoC> {
public:
    QV_PROBE(int32_t, SetConfig, const char*, IKnown*)
    QV_PROBE(int32_t, SetDependService, const char*, IKnown*)
};

class CManagerProbe : public CKnownProbe<IManager> {
public:
    QV_PROBE(int32_t, DoFunction, IMgrRequest*, IMgrResponse*)
    QV_PROBE(int32_t, Reserved, void*)
    QV_PROBE(int32_t, Notify, int32_t, int32_t, int32_t)
};

class CMgrRequestProbe : public CProbe<IMgrRequest> {
public:
    QV_PROBE(int32_t, GetInt, const char*)
};

class CMgrResponseProbe : public CProbe<IMgrResponse> {
public:
    QV_PROBE(int32_t, AddField, const char*, char, int32_t, int32_t)
    QV_PROBE(int32_t, AddStr, const char*)
    QV_PROBE(int32_t, AddInt, int32_t)
};

class CEsbItemProbe : public CProbe<IEsbItem> {
public:
    QV_PROBE(int32_t, GetInt, int32_t)
    QV_PROBE(int32_t, SetString, const char*, int32_t)
    QV_PROBE(int32_t, SetInt, int32_t, int32_t)
};

class CEsbMessageProbe : public CKnownProbe<IEsbMessage> {
public:
    QV_PROBE(IEsbItem*, GetItem, int32_t)
    QV_PROBE(int32_t, ProbeItem, int32_t)
    QV_PROBE(int32_t, Prepare, int32_t, int32_t)
    QV_PROBE(int32_t, AddTrace, const char*)
};

class CMsgQueueProbe : public CProbe<IMsgQueue> {
public:
    QV_PROBE(IEsbMessage*, Pop, int32_t, uint64_t*)
    QV_PROBE(int32_t, Push, IEsbMessage*, uint64_t)
    QV_PROBE(int32_t, Count)
    QV_PROBE(int32_t, MaxCount)
    QV_PROBE(void, SetMaxWaiting, int32_t)
    QV_PROBE(void, SetMaxDelay, int32_t)
    QV_PROBE(int32_t, DealtCount)
};

class CMessageFactoryProbe : public CKnownProbe<IEsbMessageFactory> {
public:
    QV_PROBE(IEsbMessage*, NewMessage)
    QV_PROBE(IMsgQueue*, NewQueue)
    QV_PROBE(void, FreeQueue, IMsgQueue*)
};

class CRouterProbe : public CKnownProbe<IRouter> {
public:
    QV_PROBE(int32_t, SendMsg, IEsbMessage*, IMessageService*)
};

class CLogServiceProbe : public CKnownProbe<ILogService> {
public:
    QV_PROBE(void, Log, const char*, int32_t, const char*)
};

class CTraceWriterProbe : public CKnownProbe<ITraceWriter> {
public:
    QV_PROBE(int32_t, Write, IEsbMessage*, const char*, int32_t)
};

class CCfgNodeProbe : public CKnownProbe<ICfgNode> {
public:
    QV_PROBE(ICfgNode*, Child, const char*)
    QV_PROBE(const char*, Attr, const char*)
};

// The thread base of the OS layer; never started, so its destructor has
// nothing to wait for.
class CThreadProbe : public CProbe<CORLA2::CThread> {
public:
    QV_PROBE(int32_t, Stop, int32_t)
    QV_PROBE(void, Signal)
    QV_PROBE(int32_t, Run)
};

#undef QV_PROBE

// Calls the function in vtable slot `slot` of `object` the way a caller that
// knows only positions does. The member pointer only tells the signature to
// call it with: `this` first, then default-made arguments.
template <typename Class, typename Result, typename... Args>
void CallSlot(void* object, size_t slot, Result (Class::*)(Args...) noexcept) {
    using Entry = Result (*)(void*, Args...);
    void* const* vtable = *static_cast<void* const* const*>(object);
    reinterpret_cast<Entry>(vtable[slot])(object, Args()...);
}

// An operation by its name and the signature its slot is called with.
struct Operation {
    const char* name;
    std::function<void(void* object, size_t slot)> call;
};

template <typename Member>
Operation MakeOperation(const char* name, Member member) {
    return {name, [member](void* object, size_t slot) { CallSlot(object, slot, member); }};
}

#define QV_OPERATION(Interface, Name) MakeOperation(#Name, &Interface::Name)

// One interface: its operations in binding order from slot `firstSlot` on.
struct InterfaceSlots {
    const char* name;
    std::function<void()> check;
};
void PrintTo(const InterfaceSlots& c, std::ostream* os) {
    *os << c.name;
}

template <typename Probe>
InterfaceSlots Slots(const char* name, std::vector<Operation> operations, size_t firstSlot = 0) {
    return {name, [operations = std::move(operations), firstSlot] {
                Probe probe;
                for (size_t i = 0; i < operations.size(); ++i) {
                    probe.m_last = nullptr;
                    operations[i].call(&probe, firstSlot + i);
                    EXPECT_STREQ(probe.m_last, operations[i].name) << "slot " << firstSlot + i;
                }
            }};
}

// The three operations every IKnown-derived interface opens with.
#define QV_KNOWN_OPERATIONS(Interface) \
    QV_OPERATION(Interface, QueryInterface), QV_OPERATION(Interface, AddRef), QV_OPERATION(Interface, Release)

class InterfaceSlotOrder : public ::testing::TestWithParam<InterfaceSlots> {};

TEST_P(InterfaceSlotOrder, EachOperationAnswersFromItsBindingSlot) {
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    Host, InterfaceSlotOrder,
    ::testing::Values(
        Slots<CKnownProbe<IKnown>>("IKnown", {QV_KNOWN_OPERATIONS(IKnown)}),
        Slots<CBizPluginProbe>("IBizPlugin", {QV_KNOWN_OPERATIONS(IBizPlugin), QV_OPERATION(IBizPlugin, OnReceive),
                                              QV_OPERATION(IBizPlugin, GetName)}),
        Slots<CMessageServiceProbe>("IMessageService",
                                    {QV_KNOWN_OPERATIONS(IMessageService), QV_OPERATION(IMessageService, PushMsg),
                                     QV_OPERATION(IMessageService, Reserved1), QV_OPERATION(IMessageService, Reserved2),
                                     QV_OPERATION(IMessageService, Reserved3), QV_OPERATION(IMessageService, GetName),
                                     QV_OPERATION(IMessageService, SetName), QV_OPERATION(IMessageService, GetStatus),
                                     QV_OPERATION(IMessageService, OnStatusStarted),
                                     QV_OPERATION(IMessageService, OnStatusReady)}),
        Slots<CBizChannelProbe>("IBizChannel",
                                {QV_KNOWN_OPERATIONS(IBizChannel), QV_OPERATION(IBizChannel, RegisterBiz),
                                 QV_OPERATION(IBizChannel, UnregisterBiz), QV_OPERATION(IBizChannel, SYNSendRecvMsg),
                                 QV_OPERATION(IBizChannel, ASYSend)}),
        Slots<CIoCProbe>("IIoC", {QV_KNOWN_OPERATIONS(IIoC), QV_OPERATION(IIoC, SetConfig),
                                  QV_OPERATION(IIoC, SetDependService)}),
        Slots<CManagerProbe>("IManager", {QV_KNOWN_OPERATIONS(IManager), QV_OPERATION(IManager, DoFunction),
                                          QV_OPERATION(IManager, Reserved), QV_OPERATION(IManager, Notify)}),
        Slots<CMgrRequestProbe>("IMgrRequest", {QV_OPERATION(IMgrRequest, GetInt)}),
        Slots<CMgrResponseProbe>("IMgrResponse",
                                 {QV_OPERATION(IMgrResponse, AddField), QV_OPERATION(IMgrResponse, AddStr),
                                  QV_OPERATION(IMgrResponse, AddInt)}),
        Slots<CEsbItemProbe>("IEsbItem", {QV_OPERATION(IEsbItem, GetInt), QV_OPERATION(IEsbItem, SetString),
                                          QV_OPERATION(IEsbItem, SetInt)}),
        Slots<CEsbMessageProbe>("IEsbMessage",
                                {QV_KNOWN_OPERATIONS(IEsbMessage), QV_OPERATION(IEsbMessage, GetItem),
                                 QV_OPERATION(IEsbMessage, ProbeItem), QV_OPERATION(IEsbMessage, Prepare),
                                 QV_OPERATION(IEsbMessage, AddTrace)}),
        Slots<CMsgQueueProbe>("IMsgQueue", {QV_OPERATION(IMsgQueue, Pop), QV_OPERATION(IMsgQueue, Push),
                                            QV_OPERATION(IMsgQueue, Count), QV_OPERATION(IMsgQueue, MaxCount),
                                            QV_OPERATION(IMsgQueue, SetMaxWaiting),
                                            QV_OPERATION(IMsgQueue, SetMaxDelay), QV_OPERATION(IMsgQueue, DealtCount)}),
        Slots<CMessageFactoryProbe>("IEsbMessageFactory", {QV_KNOWN_OPERATIONS(IEsbMessageFactory),
                                                           QV_OPERATION(IEsbMessageFactory, NewMessage),
                                                           QV_OPERATION(IEsbMessageFactory, NewQueue),
                                                           QV_OPERATION(IEsbMessageFactory, FreeQueue)}),
        Slots<CRouterProbe>("IRouter", {QV_KNOWN_OPERATIONS(IRouter), QV_OPERATION(IRouter, SendMsg)}),
        Slots<CLogServiceProbe>("ILogService", {QV_KNOWN_OPERATIONS(ILogService), QV_OPERATION(ILogService, Log)}),
        Slots<CTraceWriterProbe>("ITraceWriter",
                                 {QV_KNOWN_OPERATIONS(ITraceWriter), QV_OPERATION(ITraceWriter, Write)}),
        Slots<CCfgNodeProbe>("ICfgNode", {QV_KNOWN_OPERATIONS(ICfgNode), QV_OPERATION(ICfgNode, Child),
                                          QV_OPERATION(ICfgNode, Attr)}),
        // After the destructor: Stop, Signal, then the run operation.
        Slots<CThreadProbe>("CThread",
                            {QV_OPERATION(CThreadProbe, Stop), QV_OPERATION(CThreadProbe, Signal),
                             QV_OPERATION(CThreadProbe, Run)},
                            kDestructorSlots)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
