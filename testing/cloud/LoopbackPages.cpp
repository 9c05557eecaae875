/*
 * Serves scripted pages from an HTTP server on its own thread. For each GET the handler records
 * the request and copies the page of its path under the mutex, then answers from that copy, so a
 * later setPage does not touch an answer under way. Bodies go out through a provider that runs
 * after the handler and adds the bytes written to the recorded request. The destructor wakes
 * stalled answers before it joins the server thread.
 */
#include "testing/cloud/LoopbackPages.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace quillmere::testing {

LoopbackPages::LoopbackPages() : server_(std::make_unique<httplib::Server>()) {
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(2, 0);
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.path;
        std::size_t index = 0;
        Page page;
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            Request r;
            r.target = req.target;
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                std::transform(
                    lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                // The server library adds these two itself; they are not headers the client sent.
                if (lower != "remote_addr" && lower != "remote_port") r.headers[lower] = value;
            }
            requests_.push_back(std::move(r));
            // The position is kept rather than a reference, because later requests may move the
            // vector's contents.
            index = requests_.size() - 1;
            if (auto it = pages_.find(path); it != pages_.end()) {
                page = it->second;
                known = true;
            }
        }
        if (!known) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.status = page.status;
        if (page.location) res.set_header("Location", *page.location);
        // The provider outlives the handler's local page, so it shares ownership of the body.
        auto body = std::make_shared<std::string>(page.body);
        const std::string type = page.contentType.value_or("");
        auto provider = [this, body, index, stall = page.stallAfter](
                            std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The announced length stays the full body size even when the page stalls. With a body
            // of 5000 and stallAfter 3000, the pieces are 1024, 1024 and 952 bytes, and then the
            // client waits for the rest.
            const std::size_t limit = stall ? std::min(*stall, body->size()) : body->size();
            if (offset >= limit && !stall) return true;
            if (offset >= limit) {
                // Stalled: nothing more until the client closes or the server stops.
                std::unique_lock lock(mutex_);
                while (!stopping_ && sink.is_writable()) stop_.wait_for(lock, std::chrono::milliseconds(10));
                return false;
            }
            // Small pieces keep bytesSent close to the point where a client closed.
            const std::size_t n = std::min({length, limit - offset, std::size_t(1024)});
            if (!sink.write(body->data() + offset, n)) return false;
            std::lock_guard lock(mutex_);
            requests_[index].bytesSent += n;
            return true;
        };
        if (!page.stallAfter && body->empty()) {
            res.set_content("", type.c_str());
            return;
        }
        if (page.contentType)
            res.set_content_provider(body->size(), type.c_str(), provider);
        else
            res.set_content_provider(body->size(), "", provider);
    });
    // Binding happens before the thread starts, so the port is known and a failure throws in the
    // constructor.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback pages: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackPages::~LoopbackPages() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set before the stop, since a stalled provider would otherwise hold up the
        // join until its client left.
        stopping_ = true;
    }
    stop_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackPages::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPages::setPage(const std::string& path, Page page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
}

std::vector<LoopbackPages::Request> LoopbackPages::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace quillmere::testing
