// The string IDs by which interfaces, services and configuration nodes are
// found. Shared by the channel and every container.
#pragma once

namespace qv::ids {

// Interfaces answered by the channel's QueryInterface.
inline constexpr const char* kMessageService = "com.brenvik.corla.messageservice";
inline constexpr const char* kChannel = "qv";
inline constexpr const char* kBizChannel = "biz_qv";
inline constexpr const char* kIoC = "com.brenvik.corla.IoC";
inline constexpr const char* kManager = "com.brenvik.corla.Manager";

// Dependency services, in the order the dependency list names them.
inline constexpr const char* kLogService = "com.brenvik.corla.log";
inline constexpr const char* kConfigService = "com.brenvik.corla.config";
inline constexpr const char* kMessageFactory = "com.brenvik.corla.esbmessagefactory";
inline constexpr const char* kPackService = "com.brenvik.corla.c2packsvr";
inline constexpr const char* kRouter = "router";
inline constexpr const char* kFilterLog = "filter_log";

// Asked of the "filter_log" service for its trace writer.
inline constexpr const char* kTraceWriter = "com.brenvik.corla.write_class";

// Configuration nodes injected with SetConfig.
inline constexpr const char* kPluginConfig = "plugin";
inline constexpr const char* kPublicConfig = "pub";

}  // namespace qv::ids
