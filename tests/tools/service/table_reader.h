// Test helper: the collector's table source on a bare management facet, as
// the demo host gives it: a function found by the name "mf_GetFuncList"
// lists, then called now.
#pragma once

#include <optional>
#include <string>

#include "container/mgr_request.h"
#include "container/mgr_response.h"
#include "host/channel_interfaces.h"

namespace qvtest {

inline std::optional<container::CMgrResponse> CallByName(IManager& manager, const std::string& name) {
    const auto call = [&manager](int32_t function, container::CMgrResponse& response) {
        container::CMgrRequest request(function);
        return manager.DoFunction(&request, &response) == 0;
    };
    container::CMgrResponse list;
    if (!call(0, list)) {
        return std::nullopt;
    }
    for (size_t row = 0; row < list.RowCount() && list.Columns().size() >= 2; ++row) {
        if (list.At(row, 1).Render() == name) {
            container::CMgrResponse response;
            return call(list.At(row, 0).intValue, response) ? std::optional(response) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace qvtest
