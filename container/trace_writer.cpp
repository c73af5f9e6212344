#include "container/trace_writer.h"

#include "container/known_answers.h"
#include "container/message.h"

namespace container {

int32_t CTraceWriter::QueryInterface(const char* /*id*/, IKnown** out) noexcept {
    return AnswerNoInterface(out);
}

int32_t CTraceWriter::AddRef() noexcept {
    return kNotCounted;
}

int32_t CTraceWriter::Release() noexcept {
    return kNotCounted;
}

int32_t CTraceWriter::Write(IEsbMessage* message, const char* label, int32_t length) noexcept {
    const CMessage* ours = CMessage::From(message);
    std::string text;
    if (label != nullptr && length > 0) {
        text.assign(label, static_cast<size_t>(length));
    }
    std::shared_ptr<const Hook> hook;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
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
    std::lock_guard<std::mutex> hold(m_lock);
    m_hook = std::move(shared);
}

void CTraceWriter::SetResult(int32_t result) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_result = result;
}

std::vector<CTraceWriter::Record> CTraceWriter::Records() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records;
}

size_t CTraceWriter::Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.size();
}

void CTraceWriter::Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_records.clear();
}

}  // namespace container
