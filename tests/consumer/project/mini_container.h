// The smallest container that can run the channel: messages with numbered
// items, a blocking queue, a factory, a router that answers every request at
// once, and configuration nodes. None counts references except the message,
// which Release destroys.
//
// Everything belongs to main and outlives the channel. Queues are safe for
// any threads; a message belongs to one holder at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <qv/host/message_factory.h>
#include <qv/host/message_fields.h>
#include <qv/host/services.h>

// The IKnown answers of an object that owns itself elsewhere.
template <typename Interface>
class CUncounted : public Interface {
public:
    int32_t QueryInterface(const char*, IKnown** out) noexcept override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }

protected:
    ~CUncounted() = default;
};

class CMiniItem final : public IEsbItem {
public:
    int32_t GetInt(int32_t index) noexcept override { return m_ints[index]; }
    int32_t SetString(const char*, int32_t) noexcept override { return 0; }
    int32_t SetInt(int32_t value, int32_t index) noexcept override {
        m_ints[index] = value;
        return 0;
    }

private:
    std::map<int32_t, int32_t> m_ints;
};

class CMiniMessage final : public CUncounted<IEsbMessage> {
public:
    CMiniMessage() { ++s_live; }
    ~CMiniMessage() { --s_live; }
    int32_t Release() noexcept override {
        delete this;
        return 0;
    }
    IEsbItem* GetItem(int32_t tag) noexcept override { return &m_items[tag]; }
    int32_t ProbeItem(int32_t) noexcept override { return 0; }
    int32_t Prepare(int32_t kind, int32_t variant) noexcept override {
        m_registration = kind == qv::kRegistrationKind && variant == qv::kRegistrationVariant;
        return 0;
    }
    int32_t AddTrace(const char*) noexcept override { return 0; }

    bool IsRegistration() const { return m_registration; }
    static int Live() { return s_live; }

private:
    static inline std::atomic<int> s_live{0};
    std::map<int32_t, CMiniItem> m_items;
    bool m_registration = false;
};

class CMiniQueue final : public IMsgQueue {
public:
    IEsbMessage* Pop(int32_t timeoutMs, uint64_t* tag) noexcept override;
    int32_t Push(IEsbMessage* message, uint64_t tag) noexcept override;
    int32_t Count() noexcept override;
    int32_t MaxCount() noexcept override { return 0; }
    void SetMaxWaiting(int32_t) noexcept override {}
    void SetMaxDelay(int32_t) noexcept override {}
    int32_t DealtCount() noexcept override { return 0; }
    // Releases what is left.
    ~CMiniQueue();

private:
    std::mutex m_lock;
    std::condition_variable m_pushed;
    std::deque<std::pair<IEsbMessage*, uint64_t>> m_entries;
};

class CMiniFactory final : public CUncounted<IEsbMessageFactory> {
public:
    IEsbMessage* NewMessage() noexcept override { return new CMiniMessage; }
    IMsgQueue* NewQueue() noexcept override;
    void FreeQueue(IMsgQueue* queue) noexcept override;

private:
    std::vector<std::unique_ptr<CMiniQueue>> m_queues;
};

// Takes every request and pushes the answer into the sender before it
// returns: the registration answer, or an answer with the request's send ID.
class CMiniRouter final : public CUncounted<IRouter> {
public:
    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;
};

class CMiniCfgNode final : public CUncounted<ICfgNode> {
public:
    ICfgNode* Child(const char* name) noexcept override;
    const char* Attr(const char* name) noexcept override;

    CMiniCfgNode& AddChild(const std::string& name) { return m_children[name]; }
    CMiniCfgNode& Set(const std::string& name, std::string value) {
        m_attrs[name] = std::move(value);
        return *this;
    }

private:
    std::map<std::string, CMiniCfgNode> m_children;
    std::map<std::string, std::string> m_attrs;
};
