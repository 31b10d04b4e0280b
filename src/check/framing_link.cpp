#include "framing_link.h"

#include "link/protocol.h"

namespace kzd {

namespace {
std::string LatestFrame(const std::string& frames) {
    return frames.substr(frames.size() - kStatusFrameSize);
}
} // namespace

std::string FramingLink::ReadAvailable() {
    std::string bytes = line_.ReadAvailable();
    if (bytes.empty()) {
        return {};
    }
    unframed_.Bytes += bytes.size();
    ++unframed_.Reads;
    pending_ += bytes;
    if (pending_.size() % kStatusFrameSize == 0) {
        std::string latest = LatestFrame(pending_);
        pending_.clear();
        unframed_ = {};
        return latest;
    }
    // What was kept does not join up with this read: it was not the start of a frame.
    if (bytes.size() % kStatusFrameSize == 0) {
        pending_.clear();
        unframed_ = {};
        return LatestFrame(bytes);
    }
    if (pending_.size() > kStatusFrameSize) {
        pending_ = bytes.size() < kStatusFrameSize ? bytes : std::string();
    }
    return {};
}

} // namespace kzd
