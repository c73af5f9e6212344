// IDemoRouter: the router the demo host injects into the channel, behind one
// small interface, so that the host names no transport: the reference
// container's loopback router, or a router over a transport that the
// --router value names (NATS today). MakeDemoRouter picks and creates it.
//
// Owned by the demo host, which keeps it alive until the channel is
// destroyed; every operation runs on the host's main thread, except
// ProgressNote (the progress line's thread), while the channel calls
// Router() from its own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "container/container_services.h"
#include "host/services.h"
#include "tools/async_answers.h"
#include "tools/demo_options.h"
#include "tools/demo_report.h"

namespace qvdemo {

class IDemoRouter {
public:
    virtual ~IDemoRouter() = default;

    // What the channel is given as its router; owned by this object.
    virtual IRouter* Router() noexcept = 0;
    // The channel answered the registration: what the options ask of the
    // router applies to business requests from here on.
    virtual void OnChannelReady() = 0;
    // After the workload: waits until every accepted asynchronous send has
    // its answer in `answers`, as far as the router can tell, or nothing
    // moved for a while.
    virtual void Settle(const CAsyncAnswers& answers) = 0;
    // Whether nothing is on its way into the channel.
    virtual bool Idle() const = 0;
    // Whether it can carry requests now (connected to its transport); any thread.
    virtual bool Connected() const = 0;
    // Answers pushed into the channel, the registration's included.
    virtual int64_t AnswersPushed() const = 0;
    // What the progress line adds while the workload runs, such as
    // exchanges that found no responder (", 12 no responder"); empty when
    // there is nothing to tell. Reads only counters safe on any thread.
    virtual std::string ProgressNote() const { return {}; }
    // Stops pushing answers; the channel may be destroyed after this.
    virtual void Close() = 0;
    // The transport's lines of the summary: its name, the server in use and
    // its counters; nothing for the loopback router.
    virtual void Describe(RunFacts& facts) const = 0;
};

// The router that `options` name, on the container's services; null with the
// reason in `error` when it cannot be had.
std::unique_ptr<IDemoRouter> MakeDemoRouter(const DemoOptions& options, container::CContainerServices& services,
                                            std::string& error);

}  // namespace qvdemo
