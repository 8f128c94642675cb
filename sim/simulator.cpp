// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "dumps.h"

namespace kvsim {

namespace {

constexpr int kSplitHeadBytes = 3;   // first part of a split reply
constexpr int kUnplugGraceMs = 100;  // lets the last answer reach the tool before the hang-up
constexpr int kResyncMs = 1000;      // a partial frame older than this is thrown away
constexpr size_t kReadBytes = 4096;

int gSignalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char code = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &code, 1);
    errno = saved;
}

bool installSignals(std::string& error) {
    if (::pipe(gSignalPipe) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : gSignalPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1}) {
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

}  // namespace

Simulator::Simulator(const Options& options) : options_(options), board_(options) {}

Simulator::~Simulator() {
    if (frameLog_) {
        std::fclose(frameLog_);
    }
}

bool Simulator::setUp() {
#if defined(__linux__)
    // Do not outlive the test that started us.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        return false;
    }
#endif
    std::string error;
    if (!installSignals(error) || !pty_.open(error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return false;
    }
    if (!options_.frameLog.empty()) {
        frameLog_ = std::fopen(options_.frameLog.c_str(), "a");
        if (!frameLog_) {
            std::fprintf(stderr, "kvsim: %s: %s\n", options_.frameLog.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    if (!options_.dumpDir.empty()) {
        if (::mkdir(options_.dumpDir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "kvsim: %s: %s\n", options_.dumpDir.c_str(), std::strerror(errno));
            return false;
        }
    }
    const std::string path = pty_.slavePath();
    if (!options_.pathFile.empty()) {
        const bool ok = writeFileAtomically(
            options_.pathFile,
            [&](std::FILE* f) { return std::fprintf(f, "%s\n", path.c_str()) > 0; }, error);
        if (!ok) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return false;
        }
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kvsim: %s on %s\n", chipName(options_.chip), path.c_str());
    return true;
}

int Simulator::run() {
    if (!setUp()) {
        return 1;
    }
    int status = 0;
    while (!quit_) {
        Clock::time_point now = Clock::now();
        if (unplugAt_ && now >= *unplugAt_) {
            unplug();
            break;
        }
        pollfd fds[2] = {};
        fds[0].fd = gSignalPipe[0];
        fds[0].events = POLLIN;
        fds[1].fd = pty_.masterFd();
        fds[1].events = POLLIN | (pendingOut_.empty() ? 0 : POLLOUT);
        const int ready = ::poll(fds, 2, pollTimeoutMs(now));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "kvsim: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        now = Clock::now();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char codes[16];
            const ssize_t n = ::read(gSignalPipe[0], codes, sizeof codes);
            for (ssize_t i = 0; i < n; ++i) {
                if (codes[i] == SIGUSR1) {
                    dump();
                } else {
                    quit_ = true;
                }
            }
        }
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            readInput(now);
        }
        if (!partial_.empty() && now - lastInput_ >= std::chrono::milliseconds(kResyncMs)) {
            board_.noteProtocolError("partial frame of " + std::to_string(partial_.size()) +
                                     " bytes thrown away after a pause");
            partial_.clear();
        }
        if (!writeDue(Clock::now())) {
            status = 1;
            break;
        }
    }
    if (pty_.masterFd() >= 0) {
        pty_.close();
    }
    if (!dump()) {
        status = 1;
    }
    return status;
}

void Simulator::readInput(Clock::time_point now) {
    uint8_t buffer[kReadBytes];
    for (;;) {
        const ssize_t n = ::read(pty_.masterFd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) {
                std::fprintf(stderr, "kvsim: read: %s\n", std::strerror(errno));
                quit_ = true;
            }
            return;
        }
        if (unplugAt_) {
            continue;  // going away: no more frames
        }
        lastInput_ = now;
        for (ssize_t i = 0; i < n;) {
            if (partial_.empty()) {
                partialSize_ = board_.frameSize(buffer[i]);
                partial_.reserve(partialSize_);
            }
            const size_t take = std::min<size_t>(partialSize_ - partial_.size(), n - i);
            partial_.insert(partial_.end(), buffer + i, buffer + i + take);
            i += take;
            if (partial_.size() == partialSize_) {
                std::vector<uint8_t> frame;
                frame.swap(partial_);
                takeFrame(std::move(frame), now);
                if (unplugAt_) {
                    break;
                }
            }
        }
    }
}

void Simulator::takeFrame(std::vector<uint8_t> frame, Clock::time_point now) {
    ++frames_;
    logFrame(frame);
    const uint8_t op = frame[0];
    const uint64_t nth = ++framesByOpcode_[op];

    const bool faulty = !options_.faultsAfter || frames_ > *options_.faultsAfter;
    board_.setFaultsOn(faulty);
    if (options_.noise && frames_ == options_.noise->nth) {
        std::vector<uint8_t> noise(options_.noise->bytes);
        for (size_t i = 0; i < noise.size(); ++i) {
            noise[i] = noiseByte(i);
        }
        queueWrite(now, std::move(noise));
    }
    const bool silent =
        (options_.silent && faulty) || (options_.silentAfter && frames_ > *options_.silentAfter);
    if (!silent) {
        std::vector<Reply> replies = board_.handle(frame);
        const bool dropped =
            std::any_of(options_.drops.begin(), options_.drops.end(),
                        [&](const DropRule& r) { return r.opcode == op && r.nth == nth; });
        if (!dropped) {
            for (Reply& r : replies) {
                for (const OversizeRule& rule : options_.oversize) {
                    if (faulty && rule.opcode == op && r.bytes.size() < rule.bytes) {
                        const size_t from = r.bytes.size();
                        r.bytes.resize(rule.bytes);
                        for (size_t i = from; i < r.bytes.size(); ++i) {
                            r.bytes[i] = noiseByte(i - from);
                        }
                    }
                }
                schedule(r, now, faulty);
            }
        }
    }
    if (options_.unplugAfter && frames_ >= *options_.unplugAfter) {
        unplugAt_ = now + std::chrono::milliseconds(kUnplugGraceMs);
    }
}

void Simulator::schedule(const Reply& reply, Clock::time_point now, bool faulty) {
    const int delayMs = faulty ? options_.delayMs : 0;
    const Clock::time_point due =
        now + std::chrono::milliseconds(delayMs) + std::chrono::milliseconds(reply.afterMs);
    if (faulty && options_.split && reply.bytes.size() > static_cast<size_t>(kSplitHeadBytes)) {
        queueWrite(due, {reply.bytes.begin(), reply.bytes.begin() + kSplitHeadBytes});
        queueWrite(due + std::chrono::milliseconds(options_.splitMs),
                   {reply.bytes.begin() + kSplitHeadBytes, reply.bytes.end()});
    } else {
        queueWrite(due, reply.bytes);
    }
}

void Simulator::queueWrite(Clock::time_point due, std::vector<uint8_t> bytes) {
    if (!queue_.empty()) {
        due = std::max(due, queue_.back().due);  // answers never overtake each other
    }
    queue_.push_back({due, std::move(bytes)});
}

bool Simulator::writeDue(Clock::time_point now) {
    for (;;) {
        if (pendingOut_.empty()) {
            if (queue_.empty() || queue_.front().due > now) {
                return true;
            }
            pendingOut_ = std::move(queue_.front().bytes);
            queue_.pop_front();
            ++replies_;
        }
        const ssize_t n = ::write(pty_.masterFd(), pendingOut_.data(), pendingOut_.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;  // the tool is not reading; wait for POLLOUT
            }
            std::fprintf(stderr, "kvsim: write: %s\n", std::strerror(errno));
            return false;
        }
        pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + n);
        if (!pendingOut_.empty()) {
            return true;
        }
    }
}

int Simulator::pollTimeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (pendingOut_.empty() && !queue_.empty()) {
        consider(queue_.front().due);
    }
    if (unplugAt_) {
        consider(*unplugAt_);
    }
    if (!partial_.empty()) {
        consider(lastInput_ + std::chrono::milliseconds(kResyncMs));
    }
    if (!next) {
        return -1;
    }
    if (*next <= now) {
        return 0;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return static_cast<int>(wait.count());
}

void Simulator::logFrame(const std::vector<uint8_t>& frame) {
    if (!frameLog_) {
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string line;
    line.reserve(frame.size() * 2 + 1);
    for (uint8_t b : frame) {
        line += kDigits[b >> 4];
        line += kDigits[b & 0xF];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), frameLog_);
    std::fflush(frameLog_);
}

bool Simulator::dump() {
    if (options_.dumpDir.empty()) {
        return true;
    }
    ++dumpSeq_;
    auto state = board_.stateLines();
    state.insert(state.begin() + 1, {"frames", std::to_string(frames_)});
    state.push_back({"replies", std::to_string(replies_)});
    state.push_back({"dump_seq", std::to_string(dumpSeq_)});
    const uint64_t extBytes =
        options_.dumpExtSize ? *options_.dumpExtSize : board_.extFlash().usedExtent();
    std::string error;
    if (!writeDumps(options_.dumpDir, board_, extBytes, state, error)) {
        std::fprintf(stderr, "kvsim: dump: %s\n", error.c_str());
        return false;
    }
    return true;
}

void Simulator::unplug() {
    std::fprintf(stderr, "kvsim: unplugged after %llu frames\n",
                 static_cast<unsigned long long>(frames_));
    pty_.close();
}

}  // namespace kvsim
