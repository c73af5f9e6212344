// CContainerServices: one of each host object a channel needs, set up the
// way a container would: a message factory, a log service, the "filter_log"
// trace-log service, and the "pub" and "plugin" configuration trees. Tests
// and the demo inject these into a channel themselves.
//
// The standard trees: "pub" has the child "AppInfo" with AppName, AppID,
// SvrName and SvrID (values below); "plugin" has an empty child "args".
// Change them through Pub(), AppInfo(), Plugin() and Args() before injecting.
//
// Owns every object; they live as long as the bundle. Thread rules are those
// of each object.
#pragma once

#include <memory>
#include <string>

#include "container/cfg_node.h"
#include "container/log_service.h"
#include "container/message_factory.h"
#include "container/trace_log_service.h"
#include "container/trace_writer.h"

namespace container {

class CContainerServices {
public:
    static constexpr const char* kAppName = "qv_container";
    static constexpr const char* kAppId = "1";
    static constexpr const char* kSvrName = "qv_server";
    static constexpr const char* kSvrId = "1";
    static constexpr const char* kAppInfoSection = "AppInfo";
    static constexpr const char* kArgsSection = "args";

    CContainerServices();
    CContainerServices(const CContainerServices&) = delete;
    CContainerServices& operator=(const CContainerServices&) = delete;

    CMessageFactory& Factory() noexcept { return m_factory; }
    CMessageLedger& Ledger() noexcept { return m_factory.Ledger(); }
    const CMessageLedger& Ledger() const noexcept { return m_factory.Ledger(); }
    CLogService& Log() noexcept { return m_log; }
    CTraceLogService& TraceLog() noexcept { return m_traceLog; }
    CTraceWriter& TraceWriter() noexcept { return m_traceLog.Writer(); }

    // The node to inject as "pub", and its "AppInfo" child.
    CCfgNode& Pub() noexcept { return m_pub; }
    CCfgNode& AppInfo() noexcept { return m_appInfo; }
    // The node to inject as "plugin", and its "args" child.
    CCfgNode& Plugin() noexcept { return m_plugin; }
    CCfgNode& Args() noexcept { return m_args; }

    // The factory's leak and misuse check: "" when nothing is live or wrong.
    std::string Problems() const { return m_factory.Problems(); }

private:
    CMessageFactory m_factory;
    CLogService m_log;
    CTraceLogService m_traceLog;
    CCfgNode m_pub;
    CCfgNode& m_appInfo;
    CCfgNode m_plugin;
    CCfgNode& m_args;
};

}  // namespace container
