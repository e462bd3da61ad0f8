// What the tests of downloads share, wherever they sit (the downloader, the
// cube's source cache, the XML dataset package, the program): a temporary
// folder, a small HTTP server and an FTP server, both on 127.0.0.1 only and
// stopped when their objects go.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace download_test {

// A folder of its own under the temporary directory, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaform-test.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One connection at a time, on a thread of its own, or with `concurrent`
// each connection on a thread of its own (a handler may then wait for
// other requests); stopped when the object goes.
class LoopbackHttpServer {
public:
    struct Response {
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

    explicit LoopbackHttpServer(Handler handler, bool concurrent = false)
        : handler_(std::move(handler)), concurrent_(concurrent) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 64) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(listener_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        thread_.join();
        for (std::thread& t : connections_) t.join();
        close(listener_);
    }

    // A handler that serves the regular files below root by their paths
    // (404 for anything else).
    static Handler Files(const std::string& root) {
        return [root](const std::string& path, const std::string&) {
            std::error_code ec;
            const std::string local = root + path;
            if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(local, ec))
                return Response(404, "not found");
            return Response(200, read_file(local));
        };
    }

    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& userinfo = {}) const {
        return "http://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) +
               path;
    }
    // Waits until n requests have arrived.
    void wait_for_requests(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return requests_.size() >= n; });
    }
    // The same within `bound`: whether they arrived.
    bool wait_for_requests(size_t n, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, bound, [&] { return requests_.size() >= n; });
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
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        close(s);
        return ntohs(addr.sin_port);
    }

private:
    bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    void serve() {
        while (!stop_) {
            if (!readable(listener_, 20)) continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (concurrent_) {
                connections_.emplace_back([this, fd] {
                    handle(fd);
                    close(fd);
                });
                continue;
            }
            handle(fd);
            close(fd);
        }
    }

    bool send_all(int fd, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    void handle(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            if (!readable(fd, 20)) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        const Response r = handler_(path, request);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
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
    bool concurrent_ = false;
    std::vector<std::thread> connections_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
};

// An FTP server (Python's pyftpdlib) serving root to one user, and each
// further user its own root, in a process of its own. Every MLSD, NLST, LIST
// and RETR it gets is appended to the file log as "<command> <argument>";
// without mlsd it answers MLSD as an unknown command, as older servers do.
class LoopbackFtpServer {
public:
    struct User {
        std::string name, password, root;
    };
    LoopbackFtpServer(const std::string& root, const std::string& user, const std::string& password,
                      const std::string& log, bool mlsd, const std::vector<User>& more = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", kScript};
        argv.insert(argv.end(), {root, user, password, log, mlsd ? "1" : "0"});
        for (const User& u : more) argv.insert(argv.end(), {u.name, u.password, u.root});
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start python3");
        }
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
            if (f) std::fclose(f);
            stop();
            throw std::runtime_error("the FTP server did not start");
        }
        std::fclose(f);
    }
    ~LoopbackFtpServer() { stop(); }
    LoopbackFtpServer(const LoopbackFtpServer&) = delete;
    LoopbackFtpServer& operator=(const LoopbackFtpServer&) = delete;

    int port() const { return port_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static constexpr const char* kScript = R"(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, log, mlsd = sys.argv[1:6]
logging.basicConfig(level=logging.CRITICAL)
class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if cmd in ("MLSD", "NLST", "LIST", "RETR"):
            with open(log, "a") as f:
                f.write(cmd + " " + (arg or "") + "\n")
        return super().pre_process_command(line, cmd, arg)
if mlsd == "0":
    Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "MLSD"}
Handler.auth_failed_timeout = 0
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
more = sys.argv[6:]
for i in range(0, len(more), 3):
    authorizer.add_user(more[i], more[i + 1], more[i + 2], perm="elr")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.address[1], flush=True)
server.serve_forever()
)";

    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace download_test
