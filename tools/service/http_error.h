// The service endpoint's error answers: a JSON object {"error": reason} with
// the status, so that a client reads every refusal the same way. Any thread.
#pragma once

#include <string>

#include "tools/service/http_types.h"

namespace qvdemo {

HttpResponse JsonError(int status, const std::string& reason);

}  // namespace qvdemo
