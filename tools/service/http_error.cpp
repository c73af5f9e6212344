#include "tools/service/http_error.h"

#include <nlohmann/json.hpp>

namespace qvdemo {

HttpResponse JsonError(int status, const std::string& reason) {
    const nlohmann::json body = {{"error", reason}};
    // A reason may quote a path or a body that is not UTF-8.
    return {status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", {}};
}

}  // namespace qvdemo
