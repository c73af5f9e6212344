// CTraceWriter: the container's trace writer. It keeps every Write: the
// message pointer, the container serial number behind it, and the label as
// exactly `length` bytes. Answers a configurable result, which the channel
// must ignore. A test's hook runs inside each Write, after the record, on
// the writing thread (to hold a writer there, or to call the channel back).
//
// Owned by its CTraceLogService (or a test); AddRef and Release answer 1.
// Called from many channel threads at once; every operation is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/mutex.h"
#include "container/uncounted.h"
#include "host/services.h"

namespace container {

class CTraceWriter final : public CUncounted<ITraceWriter> {
public:
    struct Record {
        IEsbMessage* message;
        uint64_t serial;  // 0 when the message is not a container message
        std::string label;
        int32_t length;
    };

    CTraceWriter() = default;
    CTraceWriter(const CTraceWriter&) = delete;
    CTraceWriter& operator=(const CTraceWriter&) = delete;

    // Reads exactly `length` bytes of the label; a null label or a negative
    // length records an empty label (with the length as given).
    int32_t Write(IEsbMessage* message, const char* label, int32_t length) noexcept override;

    // Test side.
    using Hook = std::function<void(IEsbMessage* message, const std::string& label)>;
    void SetOnWrite(Hook hook);
    void SetResult(int32_t result);
    std::vector<Record> Records() const;
    size_t Count() const;
    // Forgets the records kept so far.
    void Clear();

private:
    mutable CMutex m_lock;
    std::vector<Record> m_records QV_GUARDED_BY(m_lock);
    int32_t m_result QV_GUARDED_BY(m_lock) = 0;
    // Shared, so that Write can call it outside the lock.
    std::shared_ptr<const Hook> m_hook QV_GUARDED_BY(m_lock);
};

}  // namespace container
