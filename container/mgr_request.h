// CMgrRequest: a management request holding named integer fields, the way
// the container's management console fills one ("function_id" chooses the
// function). A field that is absent reads as -1, which names no function.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/management.h"

namespace container {

class CMgrRequest final : public IMgrRequest {
public:
    static constexpr int32_t kAbsentField = -1;

    CMgrRequest() = default;
    explicit CMgrRequest(int32_t functionId) { SetInt("function_id", functionId); }

    int32_t GetInt(const char* field) noexcept override;

    CMgrRequest& SetInt(std::string field, int32_t value);

private:
    std::map<std::string, int32_t, std::less<>> m_fields;
};

}  // namespace container
