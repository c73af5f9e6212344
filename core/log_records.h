// The channel's log records: codes and their fixed texts. The texts reach
// the log service as code page 936 (GBK) bytes, kept here byte for byte; the
// comment beside each gives its meaning.
#pragma once

#include <cstdint>

namespace qv::log {

// Codes.
inline constexpr int32_t kRouterRefused = 15001;
// The same code marks a synchronous answer whose wait slot has moved on.
inline constexpr int32_t kLateSyncAnswer = 15001;
inline constexpr int32_t kSyncTimeout = 15002;
inline constexpr int32_t kSenderNotRegistered = 15003;
inline constexpr int32_t kNoRegistrationMessage = 15004;
inline constexpr int32_t kNoSyncSendId = 15005;
inline constexpr int32_t kCallersInsideAtTeardown = 15006;
inline constexpr int32_t kSyncNestedTooDeep = 15007;

// Locations.
inline constexpr char kWhereOnStart[] = "CQVChannelImpl::OnStart";
inline constexpr char kWhereRecvMsg[] = "CQVChannelImpl::doRecvMsg";
inline constexpr char kWhereAsySend[] = "CQVChannelImpl::doASYSend";
inline constexpr char kWhereSynSend[] = "CQVChannelImpl::SYNSendRecvMsg";
inline constexpr char kWhereTeardown[] = "CQVChannelImpl::~CQVChannelImpl";

// "the router refused the registration"
inline constexpr char kTextRegistrationRefused[] =
    "\xd7\xa2\xb2\xe1\xb5\xc4\xca\xb1\xba\xf2\xb7\xa2\xcb\xcd\xb8\xf8"
    "Router"
    "\xca\xa7\xb0\xdc";
// "no message available for the registration"
inline constexpr char kTextNoRegistrationMessage[] =
    "\xd7\xa2\xb2\xe1\xb5\xc4\xca\xb1\xba\xf2\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xcf\xfb\xcf\xa2";
// "the sender of the answer is not registered"
inline constexpr char kTextAnswerSenderUnknown[] =
    "\xd3\xa6\xb4\xf0\xb5\xc4\xb7\xa2\xcb\xcd\xd5\xdf\xbb\xb9\xc3\xbb\xd3\xd0\xd7\xa2\xb2\xe1";
// "a timed-out answer has come back"
inline constexpr char kTextLateAnswer[] = "\xb3\xac\xca\xb1\xd3\xa6\xb4\xf0\xb0\xfc\xbb\xd8\xc0\xb4";
// "the sender's ID has not been registered yet"
inline constexpr char kTextSenderIdUnregistered[] =
    "\xb7\xa2\xcb\xcd\xd5\xdf\xb5\xc4"
    "ID"
    "\xbb\xb9\xc3\xbb\xd3\xd0\xd7\xa2\xb2\xe1";
// "sending to the router failed"
inline constexpr char kTextSendToRouterFailed[] =
    "\xb7\xa2\xcb\xcd\xb8\xf8"
    "Router"
    "\xca\xa7\xb0\xdc";
// "the synchronous sender-ID pool has not been initialised yet"
inline constexpr char kTextSyncPoolMissing[] =
    "\xcd\xac\xb2\xbd\xb5\xc4\xb7\xa2\xcb\xcd\xd5\xdf"
    "ID"
    "\xc0\xe0\xbb\xb9\xce\xb4\xb3\xf5\xca\xbc\xbb\xaf";
// "no synchronous send ID available"
inline constexpr char kTextSyncPoolExhausted[] =
    "\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xb5\xc4\xcd\xac\xb2\xbd\xb7\xa2\xcb\xcd"
    "ID";
// "waiting for the answer timed out"
inline constexpr char kTextSyncTimeout[] = "\xd3\xa6\xb4\xf0\xb3\xac\xca\xb1";
// "synchronous sends nested too deep" (on one worker thread)
inline constexpr char kTextSyncNestedTooDeep[] = "\xcd\xac\xb2\xbd\xb7\xa2\xcb\xcd\xc7\xb6\xcc\xd7\xb9\xfd\xc9\xee";
// "callers are still inside the channel as it is destroyed"
inline constexpr char kTextCallersInsideAtTeardown[] =
    "\xcf\xfa\xbb\xd9\xcd\xa8\xb5\xc0\xca\xb1\xc8\xd4\xd3\xd0\xb5\xf7\xd3\xc3\xd5\xdf\xd4\xda\xc4\xda";
// "the callers did not leave; the channel is not freed"
inline constexpr char kTextChannelLeftAllocated[] =
    "\xb5\xf7\xd3\xc3\xd5\xdf\xce\xb4\xc0\xeb\xbf\xaa\xa3\xac\xcd\xa8\xb5\xc0\xce\xb4\xca\xcd\xb7\xc5";

}  // namespace qv::log
