// CUncounted<Interface>: the IKnown part of a container-side object that
// answers no interface and counts no references, because whoever made it
// owns it (a test, the demo, a fixture). QueryInterface stores null at a
// non-null `out` and answers kNoInterface; AddRef and Release answer
// kNotCounted and change nothing. Any thread may call them.
//
// The interface's slot order is kept: the class derives from Interface and
// only fills in IKnown's three slots.
#pragma once

#include <cstdint>

#include "container/known_answers.h"
#include "host/known.h"

namespace container {

template <typename Interface>
class CUncounted : public Interface {
public:
    int32_t QueryInterface(const char* /*id*/, IKnown** out) noexcept override { return AnswerNoInterface(out); }
    int32_t AddRef() noexcept override { return kNotCounted; }
    int32_t Release() noexcept override { return kNotCounted; }

protected:
    CUncounted() = default;
    ~CUncounted() = default;
    CUncounted(const CUncounted&) = default;
    CUncounted& operator=(const CUncounted&) = default;
};

}  // namespace container
