// The numbers the channel and its container agree on, named once for every
// test. The message fields are the ones host/message_fields.h declares; the
// events, statuses, management functions and log codes reach a container
// only as numbers, so the tests name them here instead of reading them from
// the library's own headers: a test that used the library's names would
// pass along with a library that changed a number.
#pragma once

#include <cstdint>

#include "host/message_fields.h"

namespace qvtest {

// Items and routing values of a message.
using qv::kAnswerKindItem;
using qv::kAnswerStateItem;
using qv::kProbeOnPush;
using qv::kRegistrationAnswerMark;
using qv::kRoutingChannelName;
using qv::kRoutingItem;
using qv::kRoutingSendId;
using qv::kRoutingServerKey;
// Besides kRegistrationAnswerMark, the kind item of a registration answer may
// carry this.
inline constexpr int32_t kRegistrationAnswerOtherKind = 3;

// IManager::Notify events.
inline constexpr int32_t kNotifyStart = 1;
inline constexpr int32_t kNotifyStop = 2;
inline constexpr int32_t kNotifyDestroy = 3;

// IMessageService::GetStatus values.
inline constexpr int32_t kStatusCreated = 0;
inline constexpr int32_t kStatusStarted = 5;  // workers run, the router has not answered yet
inline constexpr int32_t kStatusReady = 7;    // the router answered the registration

// The management functions' numbers, as IManager::DoFunction takes them.
inline constexpr int32_t kGetFuncList = 0;
inline constexpr int32_t kGetMsgsInQ = 1;
inline constexpr int32_t kGetBizsInfo = 2;
inline constexpr int32_t kGetSendIdInfo = 3;
inline constexpr int32_t kStartFilter = 4;
inline constexpr int32_t kStopFilter = 5;
inline constexpr int32_t kGetConfig = 6;
inline constexpr int32_t kGetTransferInfo = 7;

// Log record codes.
inline constexpr int32_t kLogRouterRefused = 15001;
inline constexpr int32_t kLogLateAnswer = kLogRouterRefused;  // one code for both
inline constexpr int32_t kLogSyncTimeout = 15002;
inline constexpr int32_t kLogSenderNotRegistered = 15003;
inline constexpr int32_t kLogNoRegistrationMessage = 15004;
inline constexpr int32_t kLogNoSyncSendId = 15005;
inline constexpr int32_t kLogCallersInsideAtTeardown = 15006;
inline constexpr int32_t kLogSyncNestedTooDeep = 15007;

// RegisterBiz's first send ID: slot 1, sequence 0, asynchronous flag set.
inline constexpr int32_t kFirstAsyncSendId = -2147483647;

}  // namespace qvtest
