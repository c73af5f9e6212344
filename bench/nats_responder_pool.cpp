/*
 * Starts the responders one after another, all on the same subject, and gives up at the first that
 * fails.
 */
#include "bench/nats_responder_pool.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace bench {

CNatsResponderPool::CNatsResponderPool(CNatsSite& site, int32_t responders, bool sendAsap, const std::string& keyFile) {
    for (int32_t i = 0; i < responders; ++i) {
        container::CNatsResponder::SSettings settings;
        settings.connection = site.Connection("qvbench responder", sendAsap);
        settings.requestSubject = kSubject;
        settings.keyFile = keyFile;
        // Stored before it is started, so when a Start throws, the vector destroys this responder
        // along with those already running.
        m_responders.push_back(
            std::make_unique<container::CNatsResponder>(site.Library(), m_factory, std::move(settings)));
        std::string error;
        if (!m_responders.back()->Start(error)) {
            throw std::runtime_error(error);
        }
    }
}

}  // namespace bench
