#pragma once

// Web pages on 127.0.0.1 for the page-title fetch: each path answers with a scripted status, type and
// body, or a redirect, and may stall after some bytes until the client gives up. Every request is
// recorded, with the body bytes written to the client before it closed.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quillmere::testing {

class LoopbackPages {
public:
    struct Page {
        int status = 200;
        std::optional<std::string> contentType = "text/html; charset=utf-8";  // none: no Content-Type header
        std::string body{};
        std::optional<std::string> location{};    // a redirect's target
        std::optional<std::size_t> stallAfter{};  // send this many body bytes, then nothing until the client leaves
    };
    struct Request {
        std::string target;  // path and query as sent
        std::map<std::string, std::string> headers;
        std::size_t bytesSent = 0;  // body bytes written before the answer ended or the client closed
    };

    LoopbackPages();
    ~LoopbackPages();
    LoopbackPages(const LoopbackPages&) = delete;
    LoopbackPages& operator=(const LoopbackPages&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path

    // The page of a path (the query is not part of the key); other paths answer 404.
    void setPage(const std::string& path, Page page);
    std::vector<Request> requests() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::map<std::string, Page> pages_;
    std::vector<Request> requests_;
};

}  // namespace quillmere::testing
