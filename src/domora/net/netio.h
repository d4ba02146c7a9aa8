#pragma once
// Plain socket helpers of domora's network side: bounded writes that never
// raise SIGPIPE, reads with a time-out that a wake descriptor can cut short,
// and listening and connecting sockets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace domora::net {

// A peer that went away must never end the program.
void ignoreSigpipe();

// Writes every byte within `limit`; "" or the error text.
std::string sendAll(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);

enum class ReadStatus { Data, Timeout, Woken, Closed, Error };
struct ReadResult {
    ReadStatus status = ReadStatus::Timeout;
    std::size_t n = 0;
    std::string error;
};
// Up to `max` bytes, waiting at most `timeoutMs`. When `wakeFd` (an eventfd)
// becomes readable first, it is drained and Woken returned.
ReadResult readSome(int fd, std::uint8_t* buf, std::size_t max, int timeoutMs, int wakeFd = -1);

// Listening socket; an empty host or "0.0.0.0" means every interface.
int listenTcp(const std::string& host, int port, int backlog, std::string* error);
int boundPort(int fd);
// Connects within `timeoutMs`; -1 with *error set on failure.
int connectTcp(const std::string& host, int port, int timeoutMs, std::string* error);

// The peer's numeric address, and its host name (the address when it has none).
std::string peerAddress(int fd);
std::string peerHostName(int fd);

// An eventfd that wakes readSome; -1 on failure.
int makeWakeFd();
void wake(int fd);

} // namespace domora::net
