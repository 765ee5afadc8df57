/*
 * Gives one reader a bounded queue of frames from a shared adapter socket. Open acquires the
 * socket and builds the FrameSubscription but leaves it detached. SetFilter attaches it with a
 * source or destination match; without a filter, the first Next or WaitReadable attaches it
 * unfiltered, so frames that came earlier are never queued. Next pops into the reused current_
 * frame and waits at most once for the read timeout. Close detaches the subscription before
 * dropping the socket.
 */
#include "link/CaptureHandle.h"

#include "base/MacAddress.h"
#include "link/TransmitFrame.h"

#include <cstring>
#include <ctime>
#include <optional>

namespace {
// Floor on the queue bound in frames: a queueBytes of zero or below, or one smaller than 64
// frames' worth, still yields 64.
constexpr std::size_t kMinimumQueueFrames = 64;

// "ether src MAC and ether proto 0x6262" and its two relatives.
bool ParseFilter(const std::string& expression, FrameSubscription::Match& match,
                 std::uint8_t mac[6]) {
    static const std::string proto = "ether proto 0x6262";
    if (expression == proto) {
        match = FrameSubscription::Match::All;
        return true;
    }
    const std::string src = "ether src ", dst = "ether dst ", tail = " and " + proto;
    const bool isSrc = expression.starts_with(src), isDst = expression.starts_with(dst);
    // Both prefixes are 10 characters and the tail is 23, so only a 50-character expression with a
    // 17-character MAC between them gets past this check.
    if ((!isSrc && !isDst) || !expression.ends_with(tail) ||
        expression.size() != src.size() + 17 + tail.size())
        return false;
    const std::optional<MacAddress> parsed = MacAddress::Parse(expression.substr(src.size(), 17));
    if (!parsed)
        return false;
    // mac and match are written only once the whole expression has parsed.
    std::memcpy(mac, parsed->data(), 6);
    match = isSrc ? FrameSubscription::Match::Source : FrameSubscription::Match::Destination;
    return true;
}
} // namespace

bool CaptureHandle::Open(const std::string& deviceName, int timeoutMs, int queueBytes) {
    // Closing first lets Open be called on an already open handle without leaving its old
    // subscription on the socket.
    Close();
    openError_.clear();
    if (deviceName.empty()) {
        openError_ = "no adapter selected";
        return false;
    }
    std::shared_ptr<AdapterSocket> socket = AdapterSocket::Acquire(deviceName, openError_);
    if (!socket)
        return false;
    // Counts whole frames only: queueBytes divided by kFrameSize, rounded down.
    std::size_t bound = queueBytes > 0 ? static_cast<std::size_t>(queueBytes) / kFrameSize : 0;
    if (bound < kMinimumQueueFrames)
        bound = kMinimumQueueFrames;
    sub_ = std::make_unique<FrameSubscription>(bound);
    // The read frame is kept across Close and a later Open.
    if (!current_)
        current_ = std::make_unique<RawFrame>();
    // Subscribed at the filter (or the first read): a transfer's handle
    // never holds frames of other devices that came before its filter.
    socket_ = std::move(socket);
    subscribed_ = false;
    timeoutMs_ = timeoutMs;
    nonBlocking_ = false;
    return true;
}

void CaptureHandle::Close() {
    if (socket_ != nullptr) {
        // Detached before sub_ is freed, since the socket holds a pointer to it.
        socket_->Unsubscribe(sub_.get());
        sub_.reset();
        socket_.reset(); // the last handle on an adapter closes its socket
    }
}

// deviceName is ignored and the handle's own socket is used. A refused expression leaves the match
// and subscribed_ untouched.
bool CaptureHandle::SetFilter(const std::string& /*deviceName*/, const std::string& expression) {
    if (socket_ == nullptr)
        return false;
    FrameSubscription::Match match{};
    std::uint8_t mac[6] = {};
    if (!ParseFilter(expression, match, mac))
        return false;
    socket_->SetMatch(sub_.get(), match, mac);
    // Marks the subscription as attached, so no later read adds an unfiltered one.
    subscribed_ = true;
    return true;
}

bool CaptureHandle::SetNonBlocking() {
    if (socket_ == nullptr)
        return false;
    nonBlocking_ = true;
    return true;
}

bool CaptureHandle::Send(const std::uint8_t* buffer, std::size_t length) {
    return socket_ != nullptr && socket_->Send(buffer, length);
}

// Requires an open handle, which Next and WaitReadable check before calling. subscribed_ is
// mutable so that WaitReadable can stay const.
void CaptureHandle::SubscribeUnfiltered() const {
    if (!subscribed_) {
        socket_->Subscribe(sub_.get());
        subscribed_ = true;
    }
}

int CaptureHandle::Next(const std::uint8_t*& data, std::size_t& length) {
    if (socket_ == nullptr)
        return -1;
    SubscribeUnfiltered();
    bool got = sub_->Pop(*current_);
    if (!got && !nonBlocking_) {
        // Milliseconds to nanoseconds, widened first so large timeouts do not overflow int: 100 ms
        // waits 100000000 ns.
        sub_->Wait(static_cast<long long>(timeoutMs_) * 1000000LL);
        got = sub_->Pop(*current_);
    }
    // An empty second pop reports a timeout even if a frame lands just after it.
    if (!got)
        return 0;
    // Points into current_, which the next Pop overwrites.
    data = current_->bytes;
    length = current_->length;
    return 1;
}

void CaptureHandle::WaitReadable(long long timeoutNs) const {
    if (timeoutNs < 0)
        timeoutNs = 0;
    // sub_ exists exactly while socket_ does, so this branch is the open case.
    if (sub_ != nullptr) {
        SubscribeUnfiltered();
        socket_->Await(sub_.get(), timeoutNs);
        return;
    }
    // On a closed handle the wait becomes a plain sleep: 1500000000 ns sleeps 1 s plus 500000000
    // ns.
    timespec ts{static_cast<time_t>(timeoutNs / 1000000000LL),
                static_cast<long>(timeoutNs % 1000000000LL)};
    nanosleep(&ts, nullptr);
}
