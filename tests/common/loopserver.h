// A small HTTP server on 127.0.0.1 for download tests. Each path gives one behaviour:
//   /text/<name>     200 with the body set by Serve(name, body)
//   /status/<n>      status n with the body "status n"
//   /redirect/<p>    302 to the path p on this server ("/redirect/redirect/text/a" chains)
//   /https           302 to https on this server's port (another scheme)
//   /loop            302 to itself, endlessly
//   /endless         200 without a length, then bytes until the client goes
//   /huge            200 announcing 100 MB, then bytes until the client goes
//   /silent          reads the request and never answers
// Any other path: 404. A request line with an absolute URL (a proxy request) is served by its
// path, and Requests() shows the line as it came.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vell::testing {

class LoopServer {
 public:
  LoopServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~LoopServer() {
    stop_ = true;
    accepter_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    close(fd_);
  }
  LoopServer(const LoopServer&) = delete;
  LoopServer& operator=(const LoopServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void Serve(const std::string& name, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_[name] = body;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, c] {
        Handle(c);
        close(c);
      });
    }
  }

  bool Send(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      pollfd p{c, POLLOUT, 0};
      if (stop_) return false;
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Waits until the client closes or the server stops.
  void Hold(int c) {
    char buf[256];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (recv(c, buf, sizeof buf, 0) <= 0) return;
    }
  }

  void Handle(int c) {
    std::string req;
    char buf[1024];
    while (req.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    const std::string line = req.substr(0, req.find("\r\n"));
    std::string path = line.size() > 4 ? line.substr(4, line.rfind(' ') - 4) : std::string();
    if (path.compare(0, 7, "http://") == 0) {
      const size_t slash = path.find('/', 7);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    std::string body;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(line);
      if (path.compare(0, 6, "/text/") == 0 && texts_.count(path.substr(6))) {
        body = texts_[path.substr(6)];
        known = true;
      }
    }
    auto reply = [&](int status, const std::string& extra, const std::string& b) {
      Send(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(b.size()) +
                  "\r\nConnection: close\r\n" + extra + "\r\n" + b);
    };
    const std::string chunk(16384, 'x');
    if (known) {
      reply(200, "", body);
    } else if (path.compare(0, 8, "/status/") == 0) {
      reply(std::atoi(path.c_str() + 8), "", "status " + path.substr(8));
    } else if (path.compare(0, 10, "/redirect/") == 0) {
      reply(302, "Location: " + path.substr(9) + "\r\n", "");
    } else if (path == "/https") {
      reply(302, "Location: https://127.0.0.1:" + std::to_string(port_) + "/text/a\r\n", "");
    } else if (path == "/loop") {
      reply(302, "Location: /loop\r\n", "");
    } else if (path == "/endless" || path == "/huge") {
      std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      head += path == "/huge" ? "Content-Length: 104857600\r\n\r\n" : "\r\n";
      if (!Send(c, head)) return;
      while (Send(c, chunk)) {
      }
    } else if (path == "/silent") {
      Hold(c);
    } else {
      reply(404, "", "");
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::map<std::string, std::string> texts_;
  std::vector<std::string> requests_;
};

}  // namespace vell::testing
