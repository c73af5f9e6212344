// CHttpServer where the HTTP library is not built for the target: it never
// starts, and the options refuse --serve before anything asks it to.
#include "tools/service/http_server.h"

namespace qvdemo {

class CHttpServer::CImpl {};

bool HttpServerBuilt() noexcept {
    return false;
}

CHttpServer::CHttpServer(const CHttpRoutes&, HttpServerSettings) {}

CHttpServer::~CHttpServer() = default;

bool CHttpServer::Start(std::string& error) {
    error = "this qvdemo was built without the HTTP endpoint";
    return false;
}

int CHttpServer::Port() const noexcept {
    return 0;
}

void CHttpServer::Stop() {}

}  // namespace qvdemo
