// CHttpConnection: one connection that CHttpServer accepted, from its first
// request to its close. It reads each request's header within the read
// time-out, answers an unknown path (404), a wrong method (405) and a body
// over the limit (413) from the header alone, reads the body, runs the
// route's handler and writes the answer; then it keeps the connection for the
// client's next request, as HTTP/1.1 does, or closes it. Nothing of a request
// is logged.
//
// Created by the server for an accepted socket; it keeps itself alive
// (shared_from_this) while an operation of it is pending and calls `onClosed`
// with itself from its destructor, once the socket is closed. Its operations run on the
// socket's strand, one at a time, on any of the server's threads; Start and
// Stop may be called from any thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/http_routes.h"
#include "tools/service/http_server.h"

namespace qvdemo {

class CHttpConnection : public std::enable_shared_from_this<CHttpConnection> {
public:
    // The routes and settings must outlive the connection; `socket` runs on a strand of its own.
    CHttpConnection(boost::asio::ip::tcp::socket socket, const CHttpRoutes& routes, const HttpServerSettings& settings,
                    std::function<void(const CHttpConnection*)> onClosed);
    ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // Begins reading the first request.
    void Start();
    // The server is stopping: a connection waiting for a request, or
    // lingering after its last answer, closes now; one whose request has
    // begun answers it, then closes.
    void Stop();

private:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void ReadHeader();
    void OnHeader(const boost::beast::error_code& failure);
    void ReadBody(const HttpHandler& handler, std::vector<std::string> captures);
    void OnBody(const HttpHandler& handler, const std::vector<std::string>& captures,
                const boost::beast::error_code& failure);
    // Answers and then waits for the next request, or closes when `keepAlive` is false.
    void Answer(const HttpResponse& response, bool keepAlive);
    // Answers a request whose body (if any) is left unread, then closes.
    void Refuse(const HttpResponse& refusal);
    // Closes once the client has read the answer: what it still sends is
    // read and dropped until it closes, or for the read time-out at most, so
    // that unread data does not reset the connection under the answer.
    void Linger();
    void DropWhatComes();
    void Close();

    const CHttpRoutes& m_routes;
    const HttpServerSettings& m_settings;
    const std::function<void(const CHttpConnection*)> m_onClosed;
    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    Response m_response;
    std::array<char, 4096> m_dropped{};
    size_t m_requestsServed = 0;
    bool m_awaitingRequest = false;  // a header read pending, for Stop
    bool m_lingering = false;        // the last answer written, for Stop
    bool m_stopping = false;
};

}  // namespace qvdemo
