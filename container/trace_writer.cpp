#include "container/trace_writer.h"

#include "container/message.h"

namespace container {

int32_t CTraceWriter::Write(IEsbMessage* message, const char* label, int32_t length) noexcept {
    const CMessage* ours = CMessage::From(message);
    std::string text;
    if (label != nullptr && length > 0) {
        text.assign(label, static_cast<size_t>(length));
    }
    std::shared_ptr<const Hook> hook;
    int32_t result = 0;
    {
        CMutexLock hold(m_lock);
        m_records.push_back(Record{message, ours == nullptr ? 0 : ours->Serial(), text, length});
        hook = m_hook;
        result = m_result;
    }
    if (hook) {
        (*hook)(message, text);
    }
    return result;
}

void CTraceWriter::SetOnWrite(Hook hook) {
    auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    CMutexLock hold(m_lock);
    m_hook = std::move(shared);
}

void CTraceWriter::SetResult(int32_t result) {
    CMutexLock hold(m_lock);
    m_result = result;
}

std::vector<CTraceWriter::Record> CTraceWriter::Records() const {
    CMutexLock hold(m_lock);
    return m_records;
}

size_t CTraceWriter::Count() const {
    CMutexLock hold(m_lock);
    return m_records.size();
}

void CTraceWriter::Clear() {
    CMutexLock hold(m_lock);
    m_records.clear();
}

}  // namespace container
