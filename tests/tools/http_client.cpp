/*
 * Sends one HTTP request over a fresh connection and returns either the parsed answer or the text
 * of the step that failed. Get passes through Send, which connects, writes and reads in turn;
 * RunStep drives each asynchronous call to its end, so callers see a blocking function. The I/O
 * context, stream and buffers are local to the call, so nothing carries over to the next request.
 */
#include "tests/tools/http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>

namespace qvtest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr auto kHangGuard = std::chrono::seconds(20);
// A whole /metrics or a query's answer fits with room to spare.
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{64} * 1024 * 1024;
constexpr int kHttp11 = 11;

// Header names compare without regard to case. The casts matter because tolower is undefined for
// negative char values.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Starts one asynchronous step and runs it to its end (the stream's
// deadline ends it at the latest); its error, if any.
template <typename Initiate>
beast::error_code RunStep(net::io_context& io, Initiate initiate) {
    beast::error_code result;
    // The trailing pack swallows the byte count that writes and reads also pass. Capturing
    // `result` by reference works because run() returns after the handler has been called.
    initiate([&result](const beast::error_code& failure, auto&&...) { result = failure; });
    // A finished run() leaves the context stopped; without this, the next step's run() would
    // return at once and its failure would go unseen.
    io.restart();
    io.run();
    return result;
}

}  // namespace

// An absent header and one with an empty value look the same to the caller.
std::string HttpAnswer::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return "";
}

// Any HTTP status counts as an answer, so a 404 still tests true; test the result before using ->,
// which needs an answer to be there.
HttpResult HttpResult::Answered(HttpAnswer answer) {
    HttpResult result;
    result.m_answer = std::move(answer);
    return result;
}

HttpResult HttpResult::Failed(std::string reason) {
    HttpResult result;
    result.m_error = std::move(reason);
    return result;
}

HttpResult CHttpClient::Get(const std::string& target, const HttpHeaders& headers) const {
    return Send("GET", target, "", headers);
}

HttpResult CHttpClient::Send(const std::string& method, const std::string& target, const std::string& body,
                             const HttpHeaders& headers) const {
    net::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code failure;
    // Only numeric addresses parse and no name is looked up: "localhost" ends here as "not an
    // address: localhost".
    const net::ip::address address = net::ip::make_address(m_host, failure);
    if (failure) {
        return HttpResult::Failed("not an address: " + m_host);
    }
    const net::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(m_port));
    // Set once and not renewed, so connecting, writing and reading share one limit of 20 seconds.
    stream.expires_after(kHangGuard);
    if ((failure = RunStep(io, [&](auto done) { stream.async_connect(endpoint, done); }))) {
        return HttpResult::Failed("connect: " + failure.message());
    }

    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(kHttp11);
    request.set(http::field::host, m_host + ":" + std::to_string(m_port));
    for (const auto& [name, value] : headers) {
        // insert keeps repeated names as separate fields, where set would replace the earlier one.
        request.insert(name, value);
    }
    request.keep_alive(false);
    request.body() = body;
    // Derives the payload headers, such as Content-Length, from the body, so it must follow the
    // body's assignment.
    request.prepare_payload();
    if ((failure = RunStep(io, [&](auto done) { http::async_write(stream, request, done); }))) {
        return HttpResult::Failed("write: " + failure.message());
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // An answer with a larger body fails the read step and comes back as a "read: " failure.
    parser.body_limit(kMaxAnswerBytes);
    if ((failure = RunStep(io, [&](auto done) { http::async_read(stream, buffer, parser, done); }))) {
        return HttpResult::Failed("read: " + failure.message());
    }
    const auto& response = parser.get();
    HttpAnswer answer{static_cast<int>(response.result_int()), response.body(), {}};
    for (const auto& field : response) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    beast::error_code ignored;
    // The answer is already complete, so an error here, such as the server having closed first,
    // changes nothing.
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return HttpResult::Answered(std::move(answer));
}

std::string QueryEscaped(std::string_view text) {
    constexpr const char* kHex = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15. '/' is 0x2F: the
        // high half 2 and the low half 15 make "%2F". A UTF-8 character is escaped byte by byte.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

}  // namespace qvtest
