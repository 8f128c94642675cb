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

// Bytes sent at the due time of a split answer. Answers of this length or shorter are never split.
constexpr int kSplitHeadBytes = 3;   // first part of a split reply
constexpr int kUnplugGraceMs = 100;  // lets the last answer reach the tool before the hang-up
constexpr int kResyncMs = 1000;      // a partial frame older than this is thrown away
// Bytes taken from the master per read call.
constexpr size_t kReadBytes = 4096;
// Paced: bytes are taken from the host only this far ahead of the line, so the
// pseudo-terminal's buffer stands for the host driver's transmit buffer.
constexpr auto kLineAhead = std::chrono::milliseconds(2);
// Frames the board has not taken yet, in bytes, before the host is held back.
constexpr size_t kDeviceBufferBytes = 4096;

// The first `count` bytes as lowercase hex, as in the frame log and the state keys.
std::string hexText(const std::vector<uint8_t>& bytes, size_t count) {
    // Each byte becomes two digits, high nibble first, so byte 0x4A gives "4a". `count` is clipped
    // to the vector's size.
    static const char kDigits[] = "0123456789abcdef";
    count = std::min(count, bytes.size());
    std::string text;
    text.reserve(count * 2 + 1);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Self-pipe: the handler writes the signal number into end 1, and run polls end 0, so signals are
// acted on between poll rounds and not inside the handler.
int gSignalPipe[2] = {-1, -1};

// Only write is called here, and errno is restored, so an interrupted call in the main loop still
// sees its own error. With the pipe non-blocking, a full pipe makes the write fail instead of
// hanging the handler.
void onSignal(int signal) {
    const int saved = errno;
    const char code = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &code, 1);
    errno = saved;
}

// Both pipe ends are made non-blocking, so neither the handler nor the drain in run can block.
// Ignoring SIGPIPE makes a write to a hung-up master return an error instead of ending the
// process.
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

// The parent-death signal is armed first. A parent pid that changed right after arming means the
// parent had already exited, so setup stops. The slave path goes to stdout and is flushed only
// after every other step succeeded, so a reader of stdout sees a port that is ready to open.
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
    if (!board_.loadExtImage(error) || !installSignals(error) || !pty_.open(error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return false;
    }
    if (!options_.frameLog.empty() && !options_.frameLogOff) {
        frameLog_ = std::fopen(options_.frameLog.c_str(), "a");
        if (!frameLog_) {
            std::fprintf(stderr, "kvsim: %s: %s\n", options_.frameLog.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    if (!options_.dumpDir.empty()) {
        // An existing directory is accepted. Any other mkdir error aborts setup.
        if (::mkdir(options_.dumpDir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "kvsim: %s: %s\n", options_.dumpDir.c_str(), std::strerror(errno));
            return false;
        }
    }
    const std::string path = pty_.slavePath();
    if (!options_.pathFile.empty()) {
        // The callback reports success only when fprintf wrote at least one character.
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

// Each round checks the unplug deadline and then polls the signal pipe and the master. It asks for
// POLLIN only while the line can accept input, and for POLLOUT only while bytes are pending. It
// then drains signals, reads, hands due frames to the board, drops a stale partial frame and
// writes due answers. After the loop the pty is closed and a final dump is written. A failed final
// dump makes the exit status 1.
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
        fds[1].events = static_cast<short>((lineWantsInput(now) ? POLLIN : 0) |
                                           (pendingOut_.empty() ? 0 : POLLOUT));
        // With no deadline pending, ppoll waits without a timeout until a descriptor or a signal
        // wakes it. For example, a wait of 1.5 s becomes tv_sec 1 and tv_nsec 500000000.
        const std::optional<Clock::duration> wait = pollTimeout(now);
        timespec timeout{};
        if (wait) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        const int ready = ::ppoll(fds, 2, wait ? &timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "kvsim: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        now = Clock::now();
        // SIGUSR1 writes a dump and keeps running. Any other code, from SIGTERM or SIGINT, ends
        // the loop after this round.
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
        // POLLHUP and POLLERR also lead to a read, so the error is taken from the master.
        // lineWantsInput is checked again because `now` has moved on since the poll.
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && lineWantsInput(now)) {
            readInput(now);
        }
        // This runs even without input, so frames held back by the board's busy time or by pacing
        // are processed once their start time comes.
        takeArrived(Clock::now());
        // A partial frame that gets no new bytes for kResyncMs is dropped. The next byte then
        // starts a fresh frame whose size comes from that byte.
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

// Reads until the master is empty or lineWantsInput turns false. A frame's length comes from
// board_.frameSize of its first byte, and bytes are appended to partial_ until that length is
// reached. One read can therefore complete several frames and leave another partial. EAGAIN and
// EIO end the read quietly; other errors stop the simulator.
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
        // Once an unplug is scheduled, input is still read but discarded.
        if (unplugAt_) {
            continue;  // going away: no more frames
        }
        lastInput_ = now;
        bytesIn_ += static_cast<uint64_t>(n);
        for (ssize_t i = 0; i < n;) {
            if (partial_.empty()) {
                partialSize_ = board_.frameSize(buffer[i]);
                partial_.reserve(partialSize_);
            }
            // For example, with partialSize_ 10, 4 bytes held and 20 left in the buffer, 6 bytes
            // are taken to complete the frame. The other 14 begin the next frame.
            const size_t take = std::min<size_t>(partialSize_ - partial_.size(), n - i);
            partial_.insert(partial_.end(), buffer + i, buffer + i + take);
            i += take;
            if (paced()) {
                // Each chunk occupies the line from the later of its free time and now. At 11520
                // bytes per second, a 6-byte take adds 520833 ns.
                lineInFree_ = std::max(lineInFree_, now) + lineTime(take);
            }
            if (partial_.size() == partialSize_) {
                // A paced frame is stamped with the time its last byte clears the line, so the
                // board takes it no earlier than the line would deliver it.
                InFrame frame{paced() ? lineInFree_ : now, {}};
                frame.bytes.swap(partial_);
                inboundBytes_ += frame.bytes.size();
                inbound_.push_back(std::move(frame));
                // Frames are handed over as they complete, so an unplug triggered by one frame
                // keeps the rest of this buffer from being queued.
                takeArrived(now);
                if (unplugAt_) {
                    break;
                }
            }
        }
        if (!lineWantsInput(now)) {
            return;
        }
    }
}

// Frames are taken in order. Each starts at the later of its arrival and the end of the board's
// previous work, and the loop stops at the first frame whose start is still in the future. That
// start time, not `now`, is passed on, so answer times follow device time.
void Simulator::takeArrived(Clock::time_point now) {
    while (!inbound_.empty() && !unplugAt_) {
        const Clock::time_point start = std::max(inbound_.front().arrived, busyUntil_);
        if (start > now) {
            return;
        }
        std::vector<uint8_t> frame = std::move(inbound_.front().bytes);
        inbound_.pop_front();
        inboundBytes_ -= frame.size();
        takeFrame(std::move(frame), start);
    }
}

// For example, 64 bytes at 11520 bytes per second gives 5555555 ns. Here it is called only under
// paced().
Simulator::Clock::duration Simulator::lineTime(size_t bytes) const {
    return std::chrono::nanoseconds(
        static_cast<int64_t>(bytes * 1000000000ull / options_.lineBytesPerSecond));
}

// Input is accepted while at most kDeviceBufferBytes of frames wait for the board and, when paced,
// while the inbound line schedule is no more than kLineAhead past now. Otherwise the bytes stay in
// the pty and the host is held back.
bool Simulator::lineWantsInput(Clock::time_point now) const {
    return inboundBytes_ <= kDeviceBufferBytes && (!paced() || lineInFree_ <= now + kLineAhead);
}

void Simulator::takeFrame(std::vector<uint8_t> frame, Clock::time_point now) {
    ++frames_;
    lastFrameAt_ = now;
    logFrame(frame);
    const uint8_t op = frame[0];
    // The key is the opcode's hex, plus the second byte for 'J' frames: a frame starting 4a 01 is
    // counted under "4a01".
    ++frameCounts_[hexText(frame, op == 'J' ? 2 : 1)];
    // A 1-based count per opcode, which is what DropRule::nth is compared with.
    const uint64_t nth = ++framesByOpcode_[op];

    // With faultsAfter 5, frames 1 to 5 run clean and faults apply from frame 6. Without it, every
    // frame is faulty.
    const bool faulty = !options_.faultsAfter || frames_ > *options_.faultsAfter;
    board_.setFaultsOn(faulty);
    // The noise is queued at the frame's start, before the board's busy time is added, so it
    // leaves ahead of this frame's answers.
    if (options_.noise && frames_ == options_.noise->nth) {
        std::vector<uint8_t> noise(options_.noise->bytes);
        for (size_t i = 0; i < noise.size(); ++i) {
            noise[i] = noiseByte(i);
        }
        queueWrite(now, std::move(noise));
    }
    // silentAfter applies whether or not faults are on.
    const bool silent =
        (options_.silent && faulty) || (options_.silentAfter && frames_ > *options_.silentAfter);
    if (!silent) {
        std::vector<Reply> replies = board_.handle(frame);
        // The board works on the frame from `now`; its answers leave after that.
        const uint64_t busyUs = board_.takeBusyUs();
        // busyUntil_ also holds back the next frame in takeArrived.
        busyUntil_ = now + std::chrono::microseconds(busyUs);
        now = busyUntil_;
        int answerMs = 0;
        for (const Reply& r : replies) {
            answerMs = std::max(answerMs, r.afterMs);
        }
        // The longest answer delay is added, not the sum of all the answers' delays.
        deviceUs_ += busyUs + static_cast<uint64_t>(answerMs) * 1000u;
        // A dropped frame still costs the board its busy time.
        const bool dropped =
            std::any_of(options_.drops.begin(), options_.drops.end(),
                        [&](const DropRule& r) { return r.opcode == op && r.nth == nth; });
        if (!dropped) {
            for (Reply& r : replies) {
                for (const OversizeRule& rule : options_.oversize) {
                    // Only shorter answers are padded. For example, a 6-byte answer under a
                    // 64-byte rule grows to 64 bytes, filled with noiseByte(0) to noiseByte(57).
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
    const bool applicationGo = board_.takeApplicationGo();
    // The grace period counts from the end of the board's work when it answered, or from the
    // frame's start when it was silent.
    if ((options_.unplugAfter && frames_ >= *options_.unplugAfter) ||
        (options_.unplugOnRun && applicationGo)) {
        unplugAt_ = now + std::chrono::milliseconds(kUnplugGraceMs);
    }
}

void Simulator::schedule(const Reply& reply, Clock::time_point now, bool faulty) {
    // The delay and the split apply only to faulty frames. The due time is now plus the delay plus
    // the answer's own afterMs.
    const int delayMs = faulty ? options_.delayMs : 0;
    const Clock::time_point due =
        now + std::chrono::milliseconds(delayMs) + std::chrono::milliseconds(reply.afterMs);
    // For example, a 10-byte answer with splitMs 20 leaves as 3 bytes at the due time and 7 bytes
    // 20 ms later.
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
    // For example, a 20-byte answer at 11520 bytes per second, with the line busy until t+1 ms,
    // becomes due at t+1 ms+1736111 ns. The line is then busy until that same time.
    if (paced()) {
        // The whole answer reaches the host once its last byte is through the line.
        due = std::max(due, lineOutFree_) + lineTime(bytes.size());
        lineOutFree_ = due;
    }
    queue_.push_back({due, std::move(bytes)});
}

// Only one answer sits in pendingOut_ at a time, and it is counted when taken from the queue, not
// when fully written. After a short write, the rest waits for POLLOUT, and later answers wait
// behind it even when they are due.
bool Simulator::writeDue(Clock::time_point now) {
    for (;;) {
        if (pendingOut_.empty()) {
            if (queue_.empty() || queue_.front().due > now) {
                return true;
            }
            pendingOut_ = std::move(queue_.front().bytes);
            queue_.pop_front();
            ++replies_;
            ++replyCounts_[hexText(pendingOut_, 1)];
            bytesOut_ += pendingOut_.size();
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

// Returns the time to the earliest pending deadline, clamped at zero, or nothing when no deadline
// is pending. A queued answer counts only while nothing is pending, because a pending answer waits
// on POLLOUT instead.
std::optional<Simulator::Clock::duration> Simulator::pollTimeout(Clock::time_point now) const {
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
    if (!inbound_.empty()) {
        consider(std::max(inbound_.front().arrived, busyUntil_));
    }
    // Wakes when the paced line has caught up to within kLineAhead, so input can be accepted
    // again.
    if (paced() && lineInFree_ > now + kLineAhead) {
        consider(lineInFree_ - kLineAhead);
    }
    if (!next) {
        return std::nullopt;
    }
    return std::max(*next - now, Clock::duration::zero());
}

void Simulator::logFrame(const std::vector<uint8_t>& frame) {
    if (!frameLog_) {
        return;
    }
    // One line of lowercase hex per frame, flushed every time so the log stays complete if the
    // process is killed.
    const std::string line = hexText(frame, frame.size()) + '\n';
    std::fwrite(line.data(), 1, line.size(), frameLog_);
    std::fflush(frameLog_);
}

bool Simulator::dump() {
    if (options_.dumpDir.empty()) {
        return true;
    }
    ++dumpSeq_;
    auto state = board_.stateLines();
    // "frames" goes right after the board's first state line. "dump_seq" always comes last.
    state.insert(state.begin() + 1, {"frames", std::to_string(frames_)});
    state.push_back({"replies", std::to_string(replies_)});
    state.push_back({"bytes_in", std::to_string(bytesIn_)});
    state.push_back({"bytes_out", std::to_string(bytesOut_)});
    state.push_back({"device_us", std::to_string(deviceUs_)});
    // The steady clock, which is CLOCK_MONOTONIC here: comparable with the tool's.
    state.push_back(
        {"last_frame_ns", std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             lastFrameAt_.time_since_epoch())
                                             .count())});
    for (const auto& [key, count] : frameCounts_) {
        state.push_back({"frames_" + key, std::to_string(count)});
    }
    for (const auto& [key, count] : replyCounts_) {
        state.push_back({"replies_" + key, std::to_string(count)});
    }
    state.push_back({"dump_seq", std::to_string(dumpSeq_)});
    // dumpExtSize, when set, replaces the flash's used extent as the number of external-flash
    // bytes written.
    const uint64_t extBytes =
        options_.dumpExtSize ? *options_.dumpExtSize : board_.extFlash().usedExtent();
    std::string error;
    if (!writeDumps(options_.dumpDir, board_, extBytes, state, error)) {
        std::fprintf(stderr, "kvsim: dump: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Closing both descriptors gives the tool's port a hang-up. run leaves its loop right after this,
// and the final dump still runs.
void Simulator::unplug() {
    std::fprintf(stderr, "kvsim: unplugged after %llu frames\n",
                 static_cast<unsigned long long>(frames_));
    pty_.close();
}

}  // namespace kvsim
