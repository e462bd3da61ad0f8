// Helpers of the download and source-cache tests: a temporary folder and a
// small HTTP server on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Quorvelcube::testing {

// A folder of its own under the temporary directory, removed with its
// contents when the object goes.
class TempDir {
public:
    // mkdtemp writes the unique name over the six X's in place, so the pattern has to be a string
    // of its own that can be changed.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "srccache.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code overload reports a failed removal through ec, where the plain one would throw
    // out of the destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, or while the first object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string p = file(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the caller gets the path.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string path_;
};

// One connection at a time, on a thread of its own; stopped when the object
// goes.
class LoopbackHttpServer {
public:
    struct Response {
        // Not explicit, so a handler may simply return a status such as 404.
        Response(int status_ = 200, std::string body_ = {}) : status(status_), body(std::move(body_)) {}
        int status = 200;
        std::string body;
        std::string location; // sent as Location when not empty
        bool trickle = false; // announces a large body and sends a byte at a time until the client goes
        int trickle_ms = 2;   // between two bytes of a trickle
        bool endless = false; // no length: zeros as fast as the client takes them, until it goes
    };
    // The request's path and its whole header block.
    using Handler = std::function<Response(const std::string& path, const std::string& request)>;

    // The socket already listens when the constructor returns, so a client may connect at once; it
    // waits in the backlog until the thread accepts it.
    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port is still zero here, so the kernel picks a free one and getsockname reads back
        // which.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(listener_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        // Started in the body and not in the initializer list, because the mutex, the condition
        // and the request list are declared after thread_ and must exist before serve runs.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        // The order matters: the flag ends the loops in serve and handle, join waits for them, and
        // only then is the listener closed, so the thread doesn't poll a closed descriptor.
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& userinfo = {}) const {
        return "http://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) +
               path;
    }
    // Waits until n requests have arrived.
    void wait_for_requests(size_t n) {
        // There is no timeout, and n counts from the server's start, not from this call.
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return requests_.size() >= n; });
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A port on 127.0.0.1 where nothing listens (for the moment).
    static int closed_port() {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Bound with port zero but never set to listen; closing the socket gives the chosen port
        // back.
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        close(s);
        return ntohs(addr.sin_port);
    }

private:
    // The short wait is what lets the callers' loops look at stop_ again. Poll also reports a
    // hangup, which recv then returns as an end or an error.
    bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    void serve() {
        while (!stop_) {
            if (!readable(listener_, 20)) continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            close(fd);
        }
    }

    bool send_all(int fd, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    void handle(int fd) {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the headers; a request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            if (!readable(fd, 20)) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        // For "GET /a HTTP/1.1" the first space is at 3, so start is 4; the next is at 6, and the
        // two characters between are "/a".
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the handler runs and with the lock released again, so a waiting test
            // wakes even while the handler is still busy.
            requests_.push_back(request);
        }
        arrived_.notify_all();
        const Response r = handler_(path, request);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        // A trickle announces 1 << 30 bytes, far more than it sends, so the client keeps reading;
        // an endless reply has no length and ends only with the connection.
        if (!r.endless)
            head += "Content-Length: " + std::to_string(r.trickle ? (1u << 30) : r.body.size()) + "\r\n";
        if (!send_all(fd, head + "\r\n" + r.body)) return;
        const std::string zeros(64 * 1024, '\0');
        while (r.endless && !stop_)
            if (!send_all(fd, zeros)) return;
        while (r.trickle && !stop_) {
            if (!send_all(fd, "x")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(r.trickle_ms));
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
};

} // namespace Quorvelcube::testing
