// The demo host's exit codes, which scripts and the tests rely on.
#pragma once

namespace qvdemo {

inline constexpr int kExitOk = 0;
// The library could not be loaded, lacks an export, or the channel failed
// to initialise, start, deliver or tear down cleanly.
inline constexpr int kExitChannelFailed = 1;
// The command line could not be understood; nothing was loaded.
inline constexpr int kExitUsage = 2;
// qvresponder: it stopped cleanly, but requests were dropped unanswered (a
// slow consumer: more arrived than its pending limits hold).
inline constexpr int kExitRequestsDropped = 3;
// qvdemo: the run was clean, but exchanges sent to be answered were not
// (lost, timed out, no responder); --allow-loss, for runs where loss is the
// point, makes that 0.
inline constexpr int kExitUnanswered = 4;

}  // namespace qvdemo
