// CQVChannelImpl: business plug-in registration and asynchronous send.
#include <cstdio>
#include <new>

#include "relay/message_fields.h"
#include "relay/send_id.h"
#include "relay/trace.h"
#include "shell/channel.h"
#include "shell/log_records.h"

namespace qv {

namespace {

// Results of ASYSend.
constexpr int32_t kAsySent = 0;
constexpr int32_t kAsyNullMessage = 1;
constexpr int32_t kAsyRouterRefused = -1;
constexpr int32_t kAsyNotAsyncId = -3;
constexpr int32_t kAsyNotReady = -4;

// The only lines the channel writes to standard output. The comma after
// "Registered" is the full-width comma of code page 936.
constexpr char kRegisteredNotice[] =
    "%s Registered"
    "\xa3\xac"
    "sendID: %d\n";
constexpr char kCancelledNotice[] =
    "%s Cancel Registered"
    "\xa3\xac"
    "sendID: %d\n";

void PrintNotice(const char* format, IBizPlugin* plugin, int32_t sendId) noexcept {
    const char* name = plugin->GetName();
    std::printf(format, name != nullptr ? name : "", sendId);
    std::fflush(stdout);
}

}  // namespace

int32_t CQVChannelImpl::RegisterBiz(IBizPlugin* plugin) noexcept {
    if (plugin == nullptr) {
        return 0;
    }
    int32_t sendId = 0;
    CORLA2::CAutoWriteLock guard(m_bizPluginLock);
    // A plug-in already registered keeps its send ID. Plug-ins are told
    // apart by pointer alone. The ID is copied out of the map node while the
    // lock still holds: once it is let go, the node may be erased.
    for (const auto& [registeredId, registered] : m_bizPlugins) {
        if (registered == plugin) {
            return int32_t{registeredId};
        }
    }
    if (m_asySendIdPool && (sendId = m_asySendIdPool->Allocate()) != 0) {
        try {
            m_bizPlugins.emplace(sendId, plugin);
            m_pluginLookup.Publish(sendId, plugin);
            PrintNotice(kRegisteredNotice, plugin, sendId);
        } catch (const std::bad_alloc&) {
            m_asySendIdPool->Release(sendId);
            sendId = 0;
        }
    }
    return sendId;
}

bool CQVChannelImpl::UnregisterBiz(int32_t sendId) noexcept {
    bool result = true;
    CORLA2::CAutoWriteLock guard(m_bizPluginLock);
    const auto entry = m_bizPlugins.find(sendId);
    if (entry != m_bizPlugins.end()) {
        PrintNotice(kCancelledNotice, entry->second, sendId);
        m_pluginLookup.Withdraw(sendId);
        m_bizPlugins.erase(entry);
        if (m_asySendIdPool) {
            // A new sequence number: answers still on their way to the old
            // ID find no plug-in.
            result = m_asySendIdPool->Release(sendId);
        }
    }
    return result;
}

int32_t CQVChannelImpl::ASYSend(IEsbMessage* message, int32_t sendId) noexcept {
    CountEvent(m_asyCounters.enter);
    if (GetStatus() < STATUS_READY) {
        CountEvent(m_asyCounters.cant_transfer);
        return kAsyNotReady;
    }
    if (message == nullptr) {
        return kAsyNullMessage;
    }
    const int32_t result = doASYSend(message, sendId);
    if (result != kAsySent) {
        CountEvent(m_asyCounters.cant_transfer);
    }
    return result;
}

int32_t CQVChannelImpl::doASYSend(IEsbMessage* message, int32_t sendId) noexcept {
    if (!IsAsyncSendId(sendId)) {
        LogRecord(log::kWhereAsySend, log::kSenderNotRegistered, log::kTextSenderIdUnregistered);
        return kAsyNotAsyncId;
    }
    if (TraceEnabled(m_traceWriter, m_inFilter)) {
        if (IBizPlugin* plugin = FindPlugin(sendId)) {
            TraceLabelBuffer label;
            const int32_t length = BuildTraceLabel(label, plugin->GetName(), m_name);
            TracePoint(m_traceWriter, m_inFilter, message, label, length);
        } else {
            TracePoint(m_traceWriter, m_inFilter, message, kLabelUnknownToChannel);
        }
    }
    WriteInt(message, kRoutingItem, kRoutingSendId, sendId);
    if (SendToRouter(message) != 0) {
        LogRecord(log::kWhereAsySend, log::kRouterRefused, log::kTextSendToRouterFailed);
        return kAsyRouterRefused;  // the caller keeps its stamped message
    }
    CountEvent(m_asyCounters.can_transfer);
    return kAsySent;
}

}  // namespace qv
