/*
 * Serves one HTTP connection as a chain of asynchronous steps, each started by the completion of
 * the one before. ReadHeader leads to OnHeader, which refuses the request or goes on through
 * ReadBody and OnBody to Answer; Answer returns to ReadHeader, or ends in Linger and Close. The
 * steps share the parser, buffer, response and flags without a lock because they run on the
 * socket's strand. Each pending step holds a shared pointer to the connection, so it is destroyed
 * once no step is left.
 */
#include "tools/service/http_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "tools/service/http_error.h"

namespace qvdemo {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// A connection kept for more requests waits this long for the next one, and
// serves this many at most, so that a few clients cannot hold the server.
constexpr auto kKeepAliveIdle = std::chrono::seconds(2);
// OnBody counts a request before comparing, so the 20th answer is the one that closes the
// connection.
constexpr size_t kKeepAliveRequests = 20;
// Beast writes a version as major times ten plus minor. Answer falls back on this one when no
// complete header was parsed.
constexpr int kHttp11 = 11;
// The request line and headers together, Beast's default.
constexpr std::uint32_t kHeaderLimit = 8192;
// Static storage matters: the asynchronous write refers to these bytes and does not copy them.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the parser refused what the client sent, rather than the socket failing.
bool IsMalformed(const beast::error_code& failure) {
    // Beast's parser errors share one category, so any of its codes serves to fetch it. The two
    // exceptions mean that the client closed, between requests or inside one, and nobody is left
    // to answer. The limit errors are in this category too, so callers must test for them first.
    return failure.category() == http::make_error_code(http::error::bad_target).category() &&
           failure != http::error::end_of_stream && failure != http::error::partial_message;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The target's path without its query, its %XX escapes decoded ("+" stays).
std::string PathOf(std::string_view target) {
    // Without a "?", find gives npos and substr keeps the whole target.
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        // An incomplete or invalid escape is kept as it stands: "%4" at the end and "%zz" pass
        // unchanged. "%2F" gives 2 * 16 + 15 = 47, a "/", so routes are matched against the
        // decoded slash. Decoding happens once: "%2541" becomes "%41".
        const int high = target[i] == '%' && i + 2 < target.size() ? HexDigit(target[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(target[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += target[i];
        }
    }
    return path;
}

HttpResponse BodyTooLarge(size_t maxBodyBytes) {
    return JsonError(http_status::kPayloadTooLarge,
                     "the body is larger than " + std::to_string(maxBodyBytes) + " bytes");
}

HttpResponse Unreadable() {
    return JsonError(http_status::kBadRequest, "the request could not be read");
}

HttpRequest Plain(const http::request<http::string_body>& in, std::vector<std::string> captures) {
    HttpRequest request{std::string(in.method_string()), PathOf(in.target()), std::move(captures), {}, in.body()};
    // Names are stored in lower case, so a handler must look them up that way.
    for (const auto& field : in) {
        // The first of a repeated header wins.
        request.headers.emplace(LowerCased(field.name_string()), std::string(field.value()));
    }
    return request;
}

}  // namespace

CHttpConnection::CHttpConnection(net::ip::tcp::socket socket, const CHttpRoutes& routes,
                                 const HttpServerSettings& settings,
                                 std::function<void(const CHttpConnection*)> onClosed)
    : m_routes(routes), m_settings(settings), m_onClosed(std::move(onClosed)), m_stream(std::move(socket)) {}

CHttpConnection::~CHttpConnection() {
    // The callback must not be empty, since the exception from calling it would leave a destructor
    // and end the process. It gets a bare pointer to an object already being destroyed, from which
    // no new shared pointer can be made.
    m_onClosed(this);
}

void CHttpConnection::Start() {
    // A shared_ptr must already own the connection, or shared_from_this throws; so this cannot
    // move into the constructor.
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
}

void CHttpConnection::Stop() {
    net::post(m_stream.get_executor(), [self = shared_from_this()] {
        self->m_stopping = true;
        // Nothing of a next request has come, or the last answer is out:
        // the read ends now, and so does the connection.
        if ((self->m_awaitingRequest && self->m_buffer.size() == 0) || self->m_lingering) {
            // The cancelled read completes with an error, and its handler calls Close.
            self->m_stream.cancel();
        }
    });
}

void CHttpConnection::ReadHeader() {
    // Catches a Stop that came while the previous answer was being written, when there was no read
    // to cancel.
    if (m_stopping) {
        Close();
        return;
    }
    // A parser handles one message, so each request gets a new one. m_buffer is kept, as it may
    // already hold the start of the next request.
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    // The limit is checked once the route is known, so that an unknown path
    // answers 404 whatever body it announces.
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_awaitingRequest = true;
    // One deadline for the whole header, not renewed as bytes arrive.
    m_stream.expires_after(m_requestsServed == 0 ? m_settings.readTimeout : std::chrono::milliseconds(kKeepAliveIdle));
    http::async_read_header(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](const beast::error_code& failure, size_t) { self->OnHeader(failure); });
}

void CHttpConnection::OnHeader(const beast::error_code& failure) {
    m_awaitingRequest = false;
    // Must precede IsMalformed, which would also accept this code and answer with the general
    // refusal.
    if (failure == http::error::header_limit) {
        Refuse(JsonError(http_status::kHeaderTooLarge,
                         "the request's header is larger than " + std::to_string(kHeaderLimit) + " bytes"));
        return;
    }
    if (IsMalformed(failure)) {
        Refuse(Unreadable());
        return;
    }
    if (failure) {
        Close();  // gone, idle past the time-out, or stopped while waiting
        return;
    }
    const auto& header = m_parser->get();
    const std::string method(header.method_string());
    const std::string path = PathOf(header.target());
    CHttpRoutes::Match match = m_routes.Find(method, path);
    if (match.outcome == CHttpRoutes::Outcome::kWrongMethod) {
        HttpResponse refusal = JsonError(http_status::kMethodNotAllowed, method + " is not allowed on " + path);
        refusal.headers.emplace_back("Allow", match.allowed);
        Refuse(refusal);
        return;
    }
    if (match.outcome == CHttpRoutes::Outcome::kUnknownPath) {
        Refuse(JsonError(http_status::kNotFound, "no such path: " + path));
        return;
    }
    const auto announced = m_parser->content_length();
    // A body of exactly the limit is accepted. A chunked request announces no length and passes on
    // to the limit set in ReadBody.
    if (announced && *announced > m_settings.maxBodyBytes) {
        Refuse(BodyTooLarge(m_settings.maxBodyBytes));
        return;
    }
    // The handler is a reference into the route table, which outlives the connection, so the later
    // steps can keep it without a copy.
    ReadBody(*match.handler, std::move(match.captures));
}

void CHttpConnection::ReadBody(const HttpHandler& handler, std::vector<std::string> captures) {
    // A chunked body is held to the limit as it comes.
    m_parser->body_limit(m_settings.maxBodyBytes);
    m_stream.expires_after(m_settings.readTimeout);
    // Held in a variable because it runs either directly or after the interim answer has been
    // written; its `self` keeps the connection alive in between.
    auto read = [this, self = shared_from_this(), &handler, captures = std::move(captures)] {
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self, &handler, captures](const beast::error_code& failure, size_t) {
                             self->OnBody(handler, captures, failure);
                         });
    };
    const auto expect = m_parser->get().find(http::field::expect);
    // A client that sent this header may hold its body back until told to go on. Requests refused
    // in OnHeader never get here, so they are not invited to send one. With no body to come, the
    // parser is already done and the interim answer is skipped.
    if (!m_parser->is_done() && expect != m_parser->get().end() && LowerCased(expect->value()) == "100-continue") {
        net::async_write(m_stream, net::buffer(kContinue),
                         [self = shared_from_this(), read = std::move(read)](const beast::error_code& failure, size_t) {
                             if (failure) {
                                 self->Close();
                             } else {
                                 read();
                             }
                         });
        return;
    }
    read();
}

void CHttpConnection::OnBody(const HttpHandler& handler, const std::vector<std::string>& captures,
                             const beast::error_code& failure) {
    // Tested before IsMalformed for the same reason as the header limit.
    if (failure == http::error::body_limit) {
        Refuse(BodyTooLarge(m_settings.maxBodyBytes));
        return;
    }
    if (IsMalformed(failure)) {
        Refuse(Unreadable());
        return;
    }
    if (failure) {
        Close();
        return;
    }
    HttpResponse response;
    // An exception that escaped here would unwind into the thread running the I/O. The body has
    // been read in full by now, so the connection can still be kept after a failed handler.
    try {
        response = handler(Plain(m_parser->get(), captures));
    } catch (...) {
        response = JsonError(http_status::kFailed, "the handler failed");
    }
    ++m_requestsServed;
    Answer(response, m_parser->get().keep_alive() && m_requestsServed < kKeepAliveRequests && !m_stopping);
}

void CHttpConnection::Answer(const HttpResponse& response, bool keepAlive) {
    // The parser's method and version count only after a complete header; a refusal for an
    // oversized or unreadable one comes without them.
    const bool head = m_parser && m_parser->is_header_done() && m_parser->get().method() == http::verb::head;
    const unsigned version = m_parser && m_parser->is_header_done() ? m_parser->get().version() : kHttp11;
    // A fresh object drops the previous answer's headers. It is a member because the asynchronous
    // write uses it until completion.
    m_response = Response(static_cast<http::status>(response.status), version);
    for (const auto& [name, value] : response.headers) {
        m_response.set(name, value);
    }
    // Set after the handler's own headers, so contentType replaces a Content-Type among them.
    m_response.set(http::field::content_type, response.contentType);
    m_response.keep_alive(keepAlive);
    // HEAD: the length of the body that GET would carry, without the body.
    m_response.content_length(response.body.size());
    if (!head) {
        m_response.body() = response.body;
    }
    m_stream.expires_after(m_settings.readTimeout);
    http::async_write(m_stream, m_response,
                      [self = shared_from_this(), keepAlive](const beast::error_code& failure, size_t) {
                          if (failure) {
                              self->Close();
                          } else if (keepAlive) {
                              self->ReadHeader();
                          } else {
                              self->Linger();
                          }
                      });
}

void CHttpConnection::Refuse(const HttpResponse& refusal) {
    // Never kept open: unread body bytes would be parsed as the next request.
    Answer(refusal, false);
}

void CHttpConnection::Linger() {
    beast::error_code ignored;
    // Closes the sending side only, so the client sees the end of the answer while its remaining
    // bytes can still be received.
    m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    m_lingering = true;
    // One deadline for all of it: a client that keeps sending is cut off.
    m_stream.expires_after(m_settings.readTimeout);
    DropWhatComes();
}

void CHttpConnection::DropWhatComes() {
    m_stream.async_read_some(net::buffer(m_dropped),
                             [self = shared_from_this()](const beast::error_code& failure, size_t) {
                                 // The client's close, the deadline set in Linger and a cancel
                                 // from Stop all arrive here as a failure and end the loop.
                                 if (failure) {
                                     self->Close();
                                 } else {
                                     self->DropWhatComes();
                                 }
                             });
}

void CHttpConnection::Close() {
    // The peer may already be gone, so a failed shutdown changes nothing. No new operation is
    // started here, which lets the last shared pointer go.
    beast::error_code ignored;
    m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

}  // namespace qvdemo
